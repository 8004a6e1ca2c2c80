# The roster and code-set commands through the test harness.
add_test(NAME roster_harness
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/roster/harness_check.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(roster_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")
