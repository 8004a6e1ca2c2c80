# The catalogue's road through the test harness: ingest, its progress events and the volumes.
add_test(NAME catalog_harness
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/harness_ingest.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(catalog_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")
