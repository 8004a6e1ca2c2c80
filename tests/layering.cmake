# Checks over the source tree's include lines (tests/layering/).
add_test(NAME os_headers_only_in_platform
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/layering/os_headers_check.sh ${CMAKE_SOURCE_DIR})
