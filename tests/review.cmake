# Review reads and hand tagging through the test harness.
add_test(NAME review_harness
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/review/harness_check.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(review_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")

# The embed job with the real ExifTool through the test harness.
add_test(NAME embed_harness
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/review/embed_harness.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(embed_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")

# The review decisions with the real ExifTool through the test harness.
add_test(NAME decisions_harness
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/review/decisions_harness.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(decisions_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")
