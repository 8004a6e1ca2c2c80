# The web page's own tests: its unit tests (type check and Vitest) and the walk through the
# main road in Debian's Chromium against the test harness. Screenshots land in
# ${CMAKE_BINARY_DIR}/test-output/e2e. Both need web/node_modules (scripts/setup installs it).
find_program(NPM_FOR_TESTS npm)
find_program(NODE_FOR_TESTS node)
set(QUILLMAR_WEB_SOURCE ${CMAKE_SOURCE_DIR}/web)
if(NPM_FOR_TESTS AND NODE_FOR_TESTS AND EXISTS ${QUILLMAR_WEB_SOURCE}/package.json)
  add_test(NAME web_unit COMMAND ${NPM_FOR_TESTS} run --silent check WORKING_DIRECTORY ${QUILLMAR_WEB_SOURCE})
  set_tests_properties(web_unit PROPERTIES TIMEOUT 600)

  add_test(NAME web_e2e
    COMMAND ${NODE_FOR_TESTS} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/walk.mjs
            --harness $<TARGET_FILE:quillmar_harness>
            --web ${QUILLMAR_WEB_SOURCE}
            --dist ${QUILLMAR_WEB_SOURCE}/dist
            --out ${CMAKE_BINARY_DIR}/test-output/e2e)
  # The page is built into web/dist by the library's build (cmake/web_assets.cmake); the walk
  # rebuilds nothing. It runs alone, so the fuzz runs and the other suites cannot starve the
  # browser past the walk's 30-second waits.
  set_tests_properties(web_e2e PROPERTIES TIMEOUT 600 RESOURCE_LOCK desktop_ui RUN_SERIAL TRUE
                       ENVIRONMENT "QUILLMAR_LOG=warn")
endif()
