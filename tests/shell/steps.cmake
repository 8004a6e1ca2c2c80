# The desktop program started for real under Xvfb (tests/shell/xvfb_smoke.sh). The
# screenshot lands in ${CMAKE_BINARY_DIR}/test-output.
add_test(NAME xvfb_smoke
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/xvfb_smoke.sh $<TARGET_FILE:quillmar_desktop>
          ${CMAKE_BINARY_DIR}/test-output $<TARGET_FILE:quillmar_screen_series>)

# It shares the display-using lock with the browser walk.
set_tests_properties(xvfb_smoke PROPERTIES TIMEOUT 600 RESOURCE_LOCK desktop_ui)

# The same start-up with a keyring that never unlocks (tests/shell/keyring_stall_smoke.sh).
add_test(NAME keyring_stall_smoke
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/keyring_stall_smoke.sh $<TARGET_FILE:quillmar_desktop>)

# Alone, like the browser walk, so the service's time limit is measured on a machine that is
# not starved by the other suites.
set_tests_properties(keyring_stall_smoke PROPERTIES TIMEOUT 600 RESOURCE_LOCK desktop_ui RUN_SERIAL TRUE)
