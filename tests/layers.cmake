# The source tree keeps its layers: every include line within the folder table of CMakeLists.txt,
# no command family reaching into another, no operating-system header outside src/platform/.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME layers COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/check_layers.py
         ${CMAKE_SOURCE_DIR}/src)
add_test(NAME layers_check_selftest
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/layers/check_layers_selftest.py)
set_tests_properties(layers layers_check_selftest PROPERTIES TIMEOUT 60)
