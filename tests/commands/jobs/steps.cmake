# Jobs, their folder inheritance and job assignments through the test harness.
add_test(NAME jobs_harness
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/jobs_harness_check.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(jobs_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")

# Team kit colours and the tap sampler through the test harness.
add_test(NAME team_color_harness
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/team_color_harness_check.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(team_color_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")
