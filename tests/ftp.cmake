# FTP destinations, passwords and the connection test through the test harness.
add_test(NAME ftp_harness
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/ftp/harness_check.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(ftp_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")
# The send log, delivery CSV and reports through the test harness.
add_test(NAME reports_harness
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/ftp/reports_harness_check.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(reports_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")
# The TLS sends once more with every TLS client of the test program held to TLS 1.2.
add_test(NAME ftp_tls12 COMMAND quillmar_tests_ftp --gtest_filter=Vsftpd*:RealServer*)
set_tests_properties(ftp_tls12 PROPERTIES TIMEOUT 600 ENVIRONMENT
  "QUILLMAR_LOG=warn;OPENSSL_CONF=${CMAKE_CURRENT_SOURCE_DIR}/ftp/tls12_client.cnf;QUILLMAR_FTP_TLS=1.2")
