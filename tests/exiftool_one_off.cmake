# Every test program that runs ExifTool, once more with one ExifTool process per call instead of
# the kept processes: the answers must not differ.
# The processing program runs only its ExifTool suites: the rest of it is recognition work.
set(one_off_filter_processing "Embed*:Transfer*:CarryOverRating*")
foreach(area exif image templates commands_browse commands_catalog commands_metadata
        commands_review processing)
  if(TARGET quillmar_tests_${area})
    set(filter "*")
    if(DEFINED one_off_filter_${area})
      set(filter ${one_off_filter_${area}})
    endif()
    add_test(NAME ${area}_one_off_exiftool COMMAND quillmar_tests_${area} --gtest_filter=${filter})
    set_tests_properties(${area}_one_off_exiftool PROPERTIES TIMEOUT 600
                         ENVIRONMENT "QUILLMAR_LOG=warn;QUILLMAR_TEST_ONE_OFF_EXIFTOOL=1")
  endif()
endforeach()
