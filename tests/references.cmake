# Alternate references, the gate and the labs commands through the test harness.
add_test(NAME references_harness
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/references/harness_check.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(references_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")
