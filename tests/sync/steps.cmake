# The catalog sync commands end to end through the harness, with curl as the phone. It binds
# the server's real port (48152) for a few seconds and talks to it over loopback only.
add_test(NAME sync_harness_check
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/harness_check.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(sync_harness_check PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn"
                     RESOURCE_LOCK catalog_sync_port)
