# A small run of the capture-time benchmark, so CI sees it work; the full run is by hand:
#   build/bench/bench_capture_time 10000 2000 20
if(QUILLMAR_BUILD_BENCH)
  add_test(NAME bench_capture_time_small COMMAND bench_capture_time 100 10 20)
  set_tests_properties(bench_capture_time_small PROPERTIES TIMEOUT 600 LABELS bench)
endif()
