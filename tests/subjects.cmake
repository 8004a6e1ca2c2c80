# Organizations, categories, subjects and their lists through the test harness.
add_test(NAME subjects_harness
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/subjects/harness_check.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(subjects_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")

# Jobs, their folder inheritance and job assignments through the test harness.
add_test(NAME jobs_harness
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/subjects/jobs_harness_check.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(jobs_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")

# Team kit colours and the tap sampler through the test harness.
add_test(NAME team_color_harness
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/subjects/team_color_harness_check.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(team_color_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")

# The subject CSV round trip through the test harness.
add_test(NAME subject_csv_harness
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/subjects/csv_harness.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(subject_csv_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")
