# Native build: the platform-free logic under AddressSanitizer and UBSan.
option(QUORVANE_SANITIZE "Build with AddressSanitizer and UBSan" ON)
option(QUORVANE_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(QUORVANE_FUZZ)
  # The usual flag for fuzzing builds: lets the library take shortcuts that
  # only make sense there (a cheap key derivation).
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_compile_definitions(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
  # The PPMd model compares no magic values for the fuzzer to solve, and
  # tracing its comparisons made every decoded symbol cost three times as
  # much; its coverage still guides the fuzzer.
  set_source_files_properties(rarlib/src/ppmd.cpp PROPERTIES COMPILE_OPTIONS -fno-sanitize-coverage=trace-cmp)
endif()
if(QUORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
add_compile_options(-Wall -Wextra)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

add_subdirectory(${GTEST_SOURCE_DIR} googletest EXCLUDE_FROM_ALL)

add_library(shell_logic STATIC ${SHELL_LOGIC})

add_executable(startup_test tests/unit/startup_test.cpp)
target_link_libraries(startup_test shell_logic GTest::gtest_main)
add_test(NAME unit.native.startup COMMAND startup_test)

# The dialog builder with its heap calls traced, for the byte and block tests.
add_library(alloc_trace STATIC tests/doubles/alloc_trace.cpp)
add_library(dialogs_traced STATIC dialogs/template.cpp dialogs/inputbox_layout.cpp
  dialogs/ansi_portable.cpp)
target_compile_options(dialogs_traced PRIVATE -include ${CMAKE_SOURCE_DIR}/tests/doubles/alloc_trace.h)
target_link_libraries(dialogs_traced PUBLIC alloc_trace)
add_executable(template_test tests/unit/template_test.cpp)
target_link_libraries(template_test dialogs_traced GTest::gtest_main)
add_test(NAME unit.native.template COMMAND template_test)

# The archive library and its tests.
include(cmake/rarlib.cmake)
find_package(ZLIB REQUIRED)
find_library(GCRYPT_LIBRARY gcrypt REQUIRED)
add_library(rarlib_core STATIC ${RARLIB_SOURCES})
target_include_directories(rarlib_core PUBLIC rarlib/include rarlib/src)
target_compile_features(rarlib_core PUBLIC cxx_std_20)
target_link_libraries(rarlib_core PUBLIC ZLIB::ZLIB ${GCRYPT_LIBRARY})

add_library(fixture_writer STATIC ${FIXTURE_WRITER_SOURCES})
target_include_directories(fixture_writer PUBLIC tests/fixtures)
target_link_libraries(fixture_writer PUBLIC rarlib_core)

add_executable(rarprobe tests/rarlib/rarprobe.cpp)
target_link_libraries(rarprobe rarlib_core)

add_executable(mkrar tests/fixtures/mkrar.cpp)
target_link_libraries(mkrar fixture_writer)

foreach(t rar4 rar5 api lz29 lz50 ppmd)
  add_executable(${t}_test tests/rarlib/${t}_test.cpp)
  target_link_libraries(${t}_test fixture_writer rarlib_core GTest::gtest_main)
  add_test(NAME unit.native.${t} COMMAND ${t}_test)
  set_tests_properties(unit.native.${t} PROPERTIES ENVIRONMENT "QUORVANE_CORPUS=${CMAKE_SOURCE_DIR}/../shared/corpus")
endforeach()

# The RAR 2.9 decoder's tests once more, with a PPM model that hands its
# input through in place of the real one: for the PPM-block streams those
# tests write by hand.
set(RARLIB_SOURCES_PPM_STANDIN ${RARLIB_SOURCES})
list(FILTER RARLIB_SOURCES_PPM_STANDIN EXCLUDE REGEX "/ppmd\\.cpp$")
add_library(rarlib_ppm_standin STATIC ${RARLIB_SOURCES_PPM_STANDIN} tests/doubles/ppmd_passthrough.cpp)
target_include_directories(rarlib_ppm_standin PUBLIC rarlib/include rarlib/src)
target_compile_features(rarlib_ppm_standin PUBLIC cxx_std_20)
target_link_libraries(rarlib_ppm_standin PUBLIC ZLIB::ZLIB ${GCRYPT_LIBRARY})
add_executable(lz29_standin_test tests/rarlib/lz29_test.cpp)
target_include_directories(lz29_standin_test PRIVATE tests/fixtures)
target_link_libraries(lz29_standin_test rarlib_ppm_standin GTest::gtest_main)
add_test(NAME unit.native.lz29_ppm_standin COMMAND lz29_standin_test --gtest_filter=Lz29Stream.*)
set_tests_properties(unit.native.lz29_ppm_standin PROPERTIES ENVIRONMENT "QUORVANE_CORPUS=${CMAKE_SOURCE_DIR}/../shared/corpus")

# The writer's archives, read back by readers that are not ours.
add_test(NAME oracle.native.rar4 COMMAND bash ${CMAKE_SOURCE_DIR}/tests/rarlib/rar4_oracle.sh $<TARGET_FILE:mkrar>)
set_tests_properties(oracle.native.rar4 PROPERTIES SKIP_RETURN_CODE 77)

set(CORPUS_DIR ${CMAKE_SOURCE_DIR}/../shared/corpus)
add_test(NAME corpus.native.table
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/corpus_table.py $<TARGET_FILE:rarprobe>
          ${CORPUS_DIR} --check)
set_tests_properties(corpus.native.table PROPERTIES TIMEOUT 1200)
add_test(NAME corpus.native.bytes
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/corpus_bytes.py $<TARGET_FILE:rarprobe>
          ${CORPUS_DIR} --check)
set_tests_properties(corpus.native.bytes PROPERTIES TIMEOUT 1200 SKIP_RETURN_CODE 77)

if(QUORVANE_FUZZ)
  # One target for the whole API and one for each decoder.
  foreach(f archive lz29 lz50 ppmd)
    add_executable(fuzz_${f} fuzz/fuzz_${f}.cpp)
    target_link_libraries(fuzz_${f} rarlib_core)
    target_link_options(fuzz_${f} PRIVATE -fsanitize=fuzzer)
  endforeach()
endif()

# The runs, reports and callback against scripted substitutes.
add_executable(runs_test tests/unit/runs_test.cpp archive/runs.cpp archive/reports.cpp
  archive/callback.cpp tests/doubles/program_doubles.cpp)
target_link_libraries(runs_test shell_logic GTest::gtest_main)
add_test(NAME unit.native.runs COMMAND runs_test)

# Benchmarks beside libarchive (installed from Debian for them only).
find_package(benchmark QUIET)
find_library(LIBARCHIVE_LIBRARY archive)
if(benchmark_FOUND AND LIBARCHIVE_LIBRARY AND NOT QUORVANE_SANITIZE)
  add_executable(decode_bench bench/decode_bench.cpp)
  target_link_libraries(decode_bench rarlib_core benchmark::benchmark ${LIBARCHIVE_LIBRARY})
endif()
