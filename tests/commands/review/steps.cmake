# Alternate references, the gate and the labs commands through the test harness.
add_test(NAME references_harness
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/references_harness_check.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(references_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")

# Review reads and hand tagging through the test harness.
add_test(NAME review_harness
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/harness_check.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(review_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")

# The review decisions with the real ExifTool through the test harness.
add_test(NAME decisions_harness
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/decisions_harness.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(decisions_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")
