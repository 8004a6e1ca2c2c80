# The TLS sends once more with every TLS client of the test program held to TLS 1.2.
add_test(NAME ftp_tls12 COMMAND quillmar_tests_ftp --gtest_filter=Vsftpd*:RealServer*)
set_tests_properties(ftp_tls12 PROPERTIES TIMEOUT 600 ENVIRONMENT
  "QUILLMAR_LOG=warn;OPENSSL_CONF=${CMAKE_CURRENT_LIST_DIR}/tls12_client.cnf;QUILLMAR_FTP_TLS=1.2")
