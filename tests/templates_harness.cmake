# The stamp template commands through the test harness.
add_test(NAME templates_harness
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/templates/harness_templates.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(templates_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")
