# FTP destinations, passwords and the connection test through the test harness.
add_test(NAME ftp_harness
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/harness_check.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(ftp_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")

# The send log, delivery CSV and reports through the test harness.
add_test(NAME reports_harness
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/reports_harness_check.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(reports_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")
