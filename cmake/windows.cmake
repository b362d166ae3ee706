# 32-bit Windows build: the program, its tests and the end-to-end driver.
add_compile_options(-Wall -Wextra)
# Standalone executables: Wine then needs no MinGW runtime DLLs beside them.
add_link_options(-static -static-libgcc -static-libstdc++)

# Windows test programs run through Wine with a prefix inside this build folder.
set(WINE_PREFIX_DIR ${CMAKE_BINARY_DIR}/wineprefix)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/wine-run.sh ${WINE_PREFIX_DIR})

find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(DLLTOOL NAMES i686-w64-mingw32-dlltool REQUIRED)

# Import library for unrar.dll: decorated stdcall names bound to the DLL's
# undecorated exports (-k).
set(RARLIB_IMPORT ${CMAKE_BINARY_DIR}/librarlib.a)
add_custom_command(OUTPUT ${RARLIB_IMPORT}
  COMMAND ${DLLTOOL} -k -d ${CMAKE_SOURCE_DIR}/archive/rarlib.def -l ${RARLIB_IMPORT}
  DEPENDS ${CMAKE_SOURCE_DIR}/archive/rarlib.def VERBATIM)
add_custom_target(rarlib_import DEPENDS ${RARLIB_IMPORT})

# The icon is generated from its pixel map, so no binary of unknown origin is kept.
set(ICON_FILE ${CMAKE_BINARY_DIR}/resources/quorvane.ico)
add_custom_command(OUTPUT ${ICON_FILE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/resources
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/resources/make_icon.py
          ${CMAKE_SOURCE_DIR}/resources/icon.map ${ICON_FILE}
  DEPENDS ${CMAKE_SOURCE_DIR}/resources/icon.map ${CMAKE_SOURCE_DIR}/resources/make_icon.py
  VERBATIM)
set_source_files_properties(resources/quorvane.rc PROPERTIES OBJECT_DEPENDS ${ICON_FILE})

add_executable(quorvane WIN32
  shell/winmain.cpp shell/window.cpp ${SHELL_LOGIC}
  archive/runs.cpp archive/reports.cpp archive/callback.cpp
  dialogs/template.cpp dialogs/inputbox_layout.cpp dialogs/inputbox.cpp dialogs/ansi_windows.cpp
  resources/quorvane.rc)
target_include_directories(quorvane PRIVATE ${CMAKE_BINARY_DIR}/resources)
add_dependencies(quorvane rarlib_import)
target_link_libraries(quorvane PRIVATE ${RARLIB_IMPORT})

add_subdirectory(${GTEST_SOURCE_DIR} googletest EXCLUDE_FROM_ALL)

add_executable(startup_test_win tests/unit/startup_test.cpp ${SHELL_LOGIC})
target_link_libraries(startup_test_win GTest::gtest_main)
add_test(NAME unit.win.startup COMMAND startup_test_win)

add_executable(window_test tests/unit/window_test.cpp shell/window.cpp ${SHELL_LOGIC}
  tests/doubles/runs_double.cpp)
target_link_libraries(window_test GTest::gtest_main)
add_test(NAME unit.win.window COMMAND window_test)

add_executable(resources_test tests/unit/resources_test.cpp)
target_link_libraries(resources_test GTest::gtest version)
add_dependencies(resources_test quorvane)
add_test(NAME unit.win.resources COMMAND resources_test $<TARGET_FILE:quorvane> ${ICON_FILE})


# The password box with its heap calls traced, so tests see the template freed.
add_library(alloc_trace_win STATIC tests/doubles/alloc_trace.cpp)
add_library(dialogs_traced_win STATIC dialogs/template.cpp dialogs/inputbox_layout.cpp
  dialogs/inputbox.cpp dialogs/ansi_windows.cpp)
target_compile_options(dialogs_traced_win PRIVATE -include ${CMAKE_SOURCE_DIR}/tests/doubles/alloc_trace.h)
target_link_libraries(dialogs_traced_win PUBLIC alloc_trace_win)
add_executable(inputbox_test tests/unit/inputbox_test.cpp)
target_link_libraries(inputbox_test dialogs_traced_win GTest::gtest_main)
add_test(NAME unit.win.inputbox COMMAND inputbox_test)

add_executable(inputbox_probe WIN32 tests/probes/inputbox_probe.cpp dialogs/template.cpp
  dialogs/inputbox_layout.cpp dialogs/inputbox.cpp dialogs/ansi_windows.cpp)


# The project's archive library as the 32-bit unrar.dll: stdcall exports with
# undecorated names; zlib and libgcrypt linked in, so the DLL stands alone.
include(cmake/rarlib.cmake)
find_library(MINGW_GCRYPT NAMES libgcrypt.a REQUIRED)
find_library(MINGW_GPG_ERROR NAMES libgpg-error.a REQUIRED)
find_library(MINGW_ZLIB_STATIC NAMES libz.a REQUIRED)
add_library(unrar SHARED ${RARLIB_SOURCES})
set_target_properties(unrar PROPERTIES PREFIX "" OUTPUT_NAME unrar)
target_compile_features(unrar PRIVATE cxx_std_20)
target_compile_definitions(unrar PRIVATE RARLIB_BUILDING)
target_include_directories(unrar PRIVATE rarlib/include rarlib/src)
target_link_options(unrar PRIVATE -Wl,--kill-at)
target_link_libraries(unrar PRIVATE ${MINGW_GCRYPT} ${MINGW_GPG_ERROR} ${MINGW_ZLIB_STATIC} ws2_32)

# The library's API tests, through the DLL under Wine. The fixture writer
# brings its own copy of the helpers it shares with the library.
add_library(fixture_writer_win STATIC ${FIXTURE_WRITER_SOURCES} rarlib/src/crypt.cpp
  rarlib/src/names.cpp rarlib/src/file.cpp rarlib/src/blake2sp.cpp)
target_compile_features(fixture_writer_win PUBLIC cxx_std_20)
target_include_directories(fixture_writer_win PUBLIC tests/fixtures rarlib/include rarlib/src)
target_link_libraries(fixture_writer_win PUBLIC ${MINGW_GCRYPT} ${MINGW_GPG_ERROR} ${MINGW_ZLIB_STATIC} ws2_32)
add_executable(api_test_win tests/rarlib/api_test.cpp)
add_dependencies(api_test_win unrar rarlib_import)
target_link_libraries(api_test_win fixture_writer_win ${RARLIB_IMPORT} GTest::gtest_main)
add_test(NAME unit.win.rarlib_api COMMAND api_test_win)
set_tests_properties(unit.win.rarlib_api PROPERTIES
  ENVIRONMENT "QUORVANE_CORPUS=Z:${CMAKE_SOURCE_DIR}/../shared/corpus")

# The end-to-end runs load the project's own unrar.dll.
set(E2E_LIBRARY $<TARGET_FILE:unrar>)
set(E2E_LIBRARY_TARGET unrar)
include(tests/e2e/e2e.cmake)
