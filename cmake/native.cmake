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
