# The accuracy tool's tests run the built program as a real process.
if(TARGET quillmar_tests_tools_dunmark AND TARGET dunmark)
  target_link_libraries(quillmar_tests_tools_dunmark PRIVATE dunmark_tool)
  add_dependencies(quillmar_tests_tools_dunmark dunmark)
  target_compile_definitions(quillmar_tests_tools_dunmark PRIVATE
    QUILLMAR_DUNMARK="$<TARGET_FILE:dunmark>")
endif()
