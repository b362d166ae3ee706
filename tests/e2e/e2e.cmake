# End-to-end tests: the driver starts the real program under Wine, in a
# virtual desktop on its own X server, and checks what a user would see.
find_library(MINGW_ZLIB NAMES libz.a z REQUIRED)
add_executable(e2e_driver tests/e2e/driver.cpp)
set_target_properties(e2e_driver PROPERTIES OUTPUT_NAME e2e-driver)
target_link_libraries(e2e_driver ${MINGW_ZLIB} gdi32 user32)

# The program and a library beside it, in a folder of their own.
set(E2E_BIN ${CMAKE_BINARY_DIR}/e2e/bin)
set(E2E_SHOTS ${CMAKE_BINARY_DIR}/e2e/screenshots)
add_custom_target(e2e_stage ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${E2E_BIN} ${E2E_SHOTS}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:quorvane> $<TARGET_FILE:inputbox_probe>
          ${E2E_LIBRARY} ${E2E_BIN}
  DEPENDS quorvane inputbox_probe ${E2E_LIBRARY_TARGET} VERBATIM)

# Archives for the scripts come from the fixture writer of the native build.
set(QUORVANE_NATIVE_BUILD ${CMAKE_SOURCE_DIR}/build/native CACHE PATH "native build with mkrar")

# e2e_script(NAME SCRIPT PROGRAM [KEY=VALUE ...]): one CTest entry per script;
# {exe} is the program the script starts.
function(e2e_script name script program)
  set(work ${CMAKE_BINARY_DIR}/e2e/work/${name})
  add_test(NAME e2e.${name}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/ctest-run.sh ${WINE_PREFIX_DIR} ${work}
            $<TARGET_FILE:e2e_driver> ${CMAKE_SOURCE_DIR}/tests/e2e/${script}
            exe=${E2E_BIN}/${program} shots=${E2E_SHOTS} ${ARGN})
  string(REGEX REPLACE "\\.txt$" ".sh" setup ${CMAKE_SOURCE_DIR}/tests/e2e/${script})
  set_tests_properties(e2e.${name} PROPERTIES TIMEOUT 240
    ENVIRONMENT "E2E_SETUP=${setup};MKRAR=${QUORVANE_NATIVE_BUILD}/mkrar")
endfunction()

string(REPEAT "a" 511 PATH_511)
string(REPEAT "a" 512 PATH_512)
e2e_script(startup startup.txt quorvane.exe long511=${PATH_511} long512=${PATH_512})
e2e_script(dispatch dispatch.txt quorvane.exe)
e2e_script(window window.txt quorvane.exe)
e2e_script(password_box password_box.txt inputbox_probe.exe)
e2e_script(runs runs.txt quorvane.exe)
e2e_script(volumes volumes.txt quorvane.exe)
e2e_script(password password.txt quorvane.exe)
if(EXISTS ${CMAKE_SOURCE_DIR}/../shared/corpus)
  e2e_script(corpus corpus.txt quorvane.exe)
else()
  message(STATUS "../shared/corpus not found: the corpus end-to-end test is skipped")
endif()
