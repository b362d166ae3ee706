# Native build: the platform-free logic under AddressSanitizer and UBSan.
option(QUORVANE_SANITIZE "Build with AddressSanitizer and UBSan" ON)
if(QUORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
add_compile_options(-Wall -Wextra)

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

