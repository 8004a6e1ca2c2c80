# The embed job with the real ExifTool through the test harness.
add_test(NAME embed_harness
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/embed_harness.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(embed_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")
