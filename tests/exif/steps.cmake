# processing_exiftool_version through the test harness.
add_test(NAME exif_harness
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/harness_exiftool_version.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(exif_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")
add_test(NAME exif_kill_harness
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/harness_kill_stamping.sh $<TARGET_FILE:quillmar_harness>)
set_tests_properties(exif_kill_harness PROPERTIES TIMEOUT 600 ENVIRONMENT "QUILLMAR_LOG=warn")
