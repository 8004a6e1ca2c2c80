# Generated test models: one fixture writes them into the build folder before the tests that
# load an engine.
add_test(NAME make_test_models
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/make-test-models ${CMAKE_BINARY_DIR}/test-models)
set_tests_properties(make_test_models PROPERTIES FIXTURES_SETUP test_models TIMEOUT 600)
foreach(area face app processing)
  if(TEST ${area})
    set_tests_properties(${area} PROPERTIES FIXTURES_REQUIRED test_models)
  endif()
endforeach()

# A library that answers OrtGetApiBase but offers no usable API version.
add_library(quillmar_fake_ort SHARED ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/fake_ort/fake_ort.c)
if(TARGET quillmar_tests_face)
  add_dependencies(quillmar_tests_face quillmar_fake_ort)
  target_compile_definitions(quillmar_tests_face PRIVATE
    QUILLMAR_FAKE_ORT="$<TARGET_FILE:quillmar_fake_ort>")
endif()

# The jersey tests run our OCR sidecar, which the build places beside the harness.
if(TARGET quillmar_tests_face AND TARGET vantal-vision-ocr)
  add_dependencies(quillmar_tests_face vantal-vision-ocr)
endif()
if(TARGET quillmar_tests_processing AND TARGET vantal-vision-ocr)
  add_dependencies(quillmar_tests_processing vantal-vision-ocr quillmar_harness)
endif()
