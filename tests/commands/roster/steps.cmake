# The roster and code-set commands through the test harness.
add_test(NAME roster_harness
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/harness_check.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(roster_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")

# Templates, rosters and the caption-service commands through the test harness.
add_test(NAME roster_catalogue_harness
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/catalogue_harness_check.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(roster_catalogue_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")
