# The harness answers over loopback from a fresh data folder.
add_test(NAME harness_check COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/harness/check.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(harness_check PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")
