# The stamp template commands and the stamping through the test harness.
add_test(NAME templates_harness
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/harness_templates.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(templates_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")
add_test(NAME stamp_harness
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/harness_stamp.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(stamp_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")
