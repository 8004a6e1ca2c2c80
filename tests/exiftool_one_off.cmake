# Every test program that runs ExifTool, once more with one ExifTool process per call instead of
# the kept processes: the answers must not differ.
foreach(area exif templates indexer files ratings review catalog_commands image)
  if(TARGET quillmar_tests_${area})
    add_test(NAME ${area}_one_off_exiftool COMMAND quillmar_tests_${area})
    set_tests_properties(${area}_one_off_exiftool PROPERTIES TIMEOUT 600
                         ENVIRONMENT "QUILLMAR_LOG=warn;QUILLMAR_TEST_ONE_OFF_EXIFTOOL=1")
  endif()
endforeach()
