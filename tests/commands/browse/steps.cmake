# The folder browser's listings, folder operations, trash and thumbnails through the harness.
add_test(NAME files_harness
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/harness_check.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(files_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")

# Job scans and the IPTC person import through the harness.
add_test(NAME files_scan_harness
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/harness_scan.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(files_scan_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")

# Zip export, transfer, ratings, rename and ingest through the harness.
add_test(NAME transfer_harness
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/transfer_harness_check.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(transfer_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")
