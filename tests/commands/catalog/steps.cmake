# The catalogue's listing, detail, folder tree, previews, exports, estimate and removals
# through the test harness.
add_test(NAME catalog_commands_harness
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/harness_check.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(catalog_commands_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")

# The catalogue generators of the benches fill the route tests' catalogues of shoots.
target_include_directories(quillmar_tests_commands_catalog PRIVATE ${CMAKE_SOURCE_DIR}/bench)
