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
  archive/runs_pending.cpp
  resources/quorvane.rc)
target_include_directories(quorvane PRIVATE ${CMAKE_BINARY_DIR}/resources)
add_dependencies(quorvane rarlib_import)
# The program binds to the library's six entry points by name when it loads.
target_link_libraries(quorvane PRIVATE ${RARLIB_IMPORT})
target_link_options(quorvane PRIVATE
  -Wl,-u,_RAROpenArchiveEx@4 -Wl,-u,_RARSetCallback@12 -Wl,-u,_RARReadHeader@8
  -Wl,-u,_RARReadHeaderEx@8 -Wl,-u,_RARProcessFile@16 -Wl,-u,_RARCloseArchive@4)

# A stand-in unrar.dll that lets the program load where no archive is read.
add_library(rarlib_double SHARED tests/doubles/rarlib_double.cpp)
set_target_properties(rarlib_double PROPERTIES OUTPUT_NAME unrar PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/double)
target_link_options(rarlib_double PRIVATE -Wl,--kill-at)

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

# The library the end-to-end runs load as unrar.dll.
set(E2E_LIBRARY $<TARGET_FILE:rarlib_double>)
set(E2E_LIBRARY_TARGET rarlib_double)
include(tests/e2e/e2e.cmake)
