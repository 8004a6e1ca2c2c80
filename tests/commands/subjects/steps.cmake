# Organizations, categories, subjects and their lists through the test harness.
add_test(NAME subjects_harness
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/harness_check.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(subjects_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")

# The subject CSV round trip through the test harness.
add_test(NAME subject_csv_harness
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/csv_harness.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(subject_csv_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")
