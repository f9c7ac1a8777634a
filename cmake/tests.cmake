# Test programs are Windows programs run by ctest through Wine
# (the toolchain's CMAKE_CROSSCOMPILING_EMULATOR).
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)

set(LW_TEST_BIN "${CMAKE_BINARY_DIR}/bin")

# lw_add_test(<name> SOURCES <files...> [LIBS <targets...>] [ARGS <args...>] [TIMEOUT <s>])
# One Windows program per test group; ctest runs it once under Wine.
function(lw_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;ARGS;DEPENDS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_link_options(${name} PRIVATE -static)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${LW_TEST_BIN}")
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "sh;${PROJECT_SOURCE_DIR}/scripts/run-test-program.sh")
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no ${T_ARGS}
           WORKING_DIRECTORY "${LW_TEST_BIN}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # A program that crashes under Wine can end with exit code 0 (the crash handler
  # ends it), so a test passes only when the test runner's own summary says so;
  # with that pattern ctest ignores the exit code, so the runner names a non-zero
  # one on the output and the fail pattern takes it.
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [0-9]+ tests?\\."
    FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]|test program ended with status")
endfunction()

# lw_add_tool(<name> SOURCES <files...> [LIBS <targets...>]): a Windows helper program
# (test peers, fixtures, the demo host) placed beside the tests.
function(lw_add_tool name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  target_link_options(${name} PRIVATE -static)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${LW_TEST_BIN}")
endfunction()
