# Every path argument a command reads goes through the page-path gate, and the harness refuses
# relative and cut destinations without writing anything.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME page_paths COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/check_page_paths.py
         ${CMAKE_SOURCE_DIR}/src)
add_test(NAME page_paths_harness
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/page_paths_harness_check.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(page_paths PROPERTIES TIMEOUT 60)
set_tests_properties(page_paths_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")

# Arguments whose text the answer writer would refuse, and rows that already hold such text,
# through the test harness.
add_test(NAME argument_text_harness
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/argument_text_harness_check.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(argument_text_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")
