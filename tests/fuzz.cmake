# libFuzzer targets for the sync server's request reader and query rules, the EXIF capture-time
# reader and the EXIF block carried into a re-encoded copy, the stamp template set reader, the
# strict JSON reader, the FTP reply reader, the roster import's text, XLSX and XLS readers and
# the CSV reader. They are built with clang (libFuzzer needs it) straight from their few plain
# C++ sources, and CTest runs each for a few seconds from the committed seed corpus.
# Run them longer by hand:
#   build/fuzz/sync_request_parser_fuzz -max_total_time=600 /tmp/corpus fuzz/corpus/request

find_program(QUILLMAR_FUZZ_CXX NAMES clang++-14 clang++)
set(QUILLMAR_FUZZ_SECONDS 4 CACHE STRING "Seconds each fuzz target runs under CTest")

if(QUILLMAR_FUZZ_CXX)
  execute_process(COMMAND ${QUILLMAR_FUZZ_CXX} -print-file-name=libclang_rt.fuzzer-x86_64.a
                  OUTPUT_VARIABLE FUZZ_RT OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()

if(QUILLMAR_FUZZ_CXX AND FUZZ_RT AND EXISTS "${FUZZ_RT}")
  set(FUZZ_DIR ${CMAKE_SOURCE_DIR}/fuzz)
  set(FUZZ_OUT ${CMAKE_BINARY_DIR}/fuzz)
  file(MAKE_DIRECTORY ${FUZZ_OUT})
  set(FUZZ_FLAGS -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
                 -I${CMAKE_SOURCE_DIR}/src)

  # name, seed corpus folder, sources; libraries to link in ${name}_LIBS
  function(quillmar_fuzz_target name corpus)
    set(bin ${FUZZ_OUT}/${name})
    add_custom_command(
      OUTPUT ${bin}
      COMMAND ${QUILLMAR_FUZZ_CXX} ${FUZZ_FLAGS} ${ARGN} ${${name}_LIBS} -o ${bin}
      DEPENDS ${ARGN}
      COMMENT "Building fuzz target ${name}"
      VERBATIM)
    add_custom_target(${name} ALL DEPENDS ${bin})
    # New inputs go to a scratch folder in the build tree; the seeds stay as committed.
    file(MAKE_DIRECTORY ${FUZZ_OUT}/${name}.corpus)
    add_test(NAME ${name}
             COMMAND ${bin} -max_total_time=${QUILLMAR_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
                     -print_final_stats=1 ${FUZZ_OUT}/${name}.corpus ${FUZZ_DIR}/corpus/${corpus})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600 LABELS fuzz)
  endfunction()

  set(SYNC_SRC ${CMAKE_SOURCE_DIR}/src/sync)
  set(TEXT_SRC ${CMAKE_SOURCE_DIR}/src/core/text.cpp)
  set(sync_request_parser_fuzz_LIBS -lfmt -licuuc)
  quillmar_fuzz_target(sync_request_parser_fuzz request
    ${FUZZ_DIR}/request_parser_fuzz.cpp ${SYNC_SRC}/http_request.cpp ${SYNC_SRC}/query.cpp
    ${TEXT_SRC})
  set(sync_query_fuzz_LIBS -lfmt -licuuc)
  quillmar_fuzz_target(sync_query_fuzz query
    ${FUZZ_DIR}/query_fuzz.cpp ${SYNC_SRC}/query.cpp ${TEXT_SRC})
  set(EXIF_SRC ${CMAKE_SOURCE_DIR}/src/exif)
  set(exif_capture_time_fuzz_LIBS -lexif -lfmt -licuuc)
  quillmar_fuzz_target(exif_capture_time_fuzz exif
    ${FUZZ_DIR}/capture_time_fuzz.cpp ${EXIF_SRC}/capture_time.cpp ${EXIF_SRC}/exif_block.cpp
    ${TEXT_SRC})
  set(exif_carry_fuzz_LIBS -lexif)
  quillmar_fuzz_target(exif_carry_fuzz exif_block
    ${FUZZ_DIR}/carried_exif_fuzz.cpp ${EXIF_SRC}/carried_exif.cpp ${EXIF_SRC}/exif_block.cpp)
  set(CORE_SRC ${CMAKE_SOURCE_DIR}/src/core)
  set(template_set_fuzz_LIBS -lfmt -licuuc)
  quillmar_fuzz_target(template_set_fuzz template_set
    ${FUZZ_DIR}/template_set_fuzz.cpp ${CMAKE_SOURCE_DIR}/src/templates/template_set.cpp
    ${CORE_SRC}/json_parse.cpp ${CORE_SRC}/json_decode.cpp ${CORE_SRC}/json_write.cpp
    ${TEXT_SRC})
  quillmar_fuzz_target(ftp_reply_fuzz ftp_reply
    ${FUZZ_DIR}/ftp_reply_fuzz.cpp ${CMAKE_SOURCE_DIR}/src/ftp/reply.cpp)
  set(SHEET_SRC ${CMAKE_SOURCE_DIR}/src/spreadsheet)
  pkg_check_modules(FUZZ_XML REQUIRED libxml-2.0)
  list(TRANSFORM FUZZ_XML_INCLUDE_DIRS PREPEND -I OUTPUT_VARIABLE FUZZ_XML_FLAGS)
  set(roster_import_fuzz_LIBS ${FUZZ_XML_FLAGS} -lzip -lxml2 -lfreexl -lfmt -licuuc -licui18n)
  set(ROSTER_READER_SRC ${CMAKE_SOURCE_DIR}/src/commands/roster/import_rows.cpp
    ${CORE_SRC}/csv.cpp ${TEXT_SRC}
    ${SHEET_SRC}/sheet_cells.cpp ${SHEET_SRC}/packed_sheet.cpp ${SHEET_SRC}/workbook_reader.cpp
    ${SHEET_SRC}/xlsx_reader.cpp ${SHEET_SRC}/xls_reader.cpp ${CMAKE_SOURCE_DIR}/src/platform/file_io.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/child_pipe.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/random.cpp ${CMAKE_SOURCE_DIR}/src/platform/temp_journal.cpp
    ${CORE_SRC}/log.cpp)
  quillmar_fuzz_target(roster_import_fuzz roster_import
    ${FUZZ_DIR}/roster_import_fuzz.cpp ${ROSTER_READER_SRC})
  set(roster_xls_fuzz_LIBS ${roster_import_fuzz_LIBS})
  quillmar_fuzz_target(roster_xls_fuzz roster_xls
    ${FUZZ_DIR}/roster_xls_fuzz.cpp ${ROSTER_READER_SRC})
  set(json_parse_fuzz_LIBS -lfmt -licuuc)
  quillmar_fuzz_target(json_parse_fuzz json
    ${FUZZ_DIR}/json_parse_fuzz.cpp ${CORE_SRC}/json_parse.cpp ${CORE_SRC}/json_write.cpp
    ${TEXT_SRC})
  set(csv_reader_fuzz_LIBS -lfmt -licuuc)
  quillmar_fuzz_target(csv_reader_fuzz csv
    ${FUZZ_DIR}/csv_reader_fuzz.cpp ${CORE_SRC}/csv.cpp ${TEXT_SRC})
else()
  message(STATUS "Fuzz targets skipped: clang with libFuzzer not found")
endif()
