# vek_add_plugin(<name> SOURCES ... [LIBS ...])
# A plug-in module: a shared object without "lib" prefix in vek-plugins/.
function(vek_add_plugin name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${VEK_RUNDIR_PLUGINS}
    INSTALL_RPATH "$ORIGIN/../lib")
  target_link_libraries(${name} PRIVATE libvek ${ARG_LIBS})
endfunction()

# vek_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [ENV ...])
# One GoogleTest executable; every test in it is registered with ctest.
function(vek_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin
    BUILD_WITH_INSTALL_RPATH OFF
    BUILD_RPATH "${VEK_RUNDIR_LIB}")
  target_link_libraries(${name} PRIVATE libvek GTest::gtest GTest::gmock GTest::gtest_main
                        Threads::Threads ${ARG_LIBS})
  target_compile_definitions(${name} PRIVATE
    VEK_TEST_RUNDIR="${VEK_RUNDIR}"
    VEK_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VEK_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}"
    VEK_TEST_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures")
  add_dependencies(${name} vek-data)
  set(_env
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_odr_violation=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp:halt_on_error=1"
    "EGL_PLATFORM=surfaceless"
    "LIBGL_ALWAYS_SOFTWARE=1"
    ${ARG_ENV})
  # A list-valued ENVIRONMENT property loses all but its first variable on
  # its way through test discovery; the tests are started under env instead.
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR env ${_env})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
endfunction()
