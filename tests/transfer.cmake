# Zip export, transfer, ratings, rename and ingest through the harness.
add_test(NAME transfer_harness
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/transfer/harness_check.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(transfer_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")
