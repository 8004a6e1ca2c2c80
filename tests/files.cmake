# The folder browser's listings, folder operations, trash and thumbnails through the harness.
add_test(NAME files_harness
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/files/harness_check.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(files_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")
