# The photo index, its searches and the metadata commands through the harness.
add_test(NAME indexer_harness
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/harness_check.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(indexer_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")
