# Unity builds (see the top-level CMakeLists.txt): every target compiles its
# sources in batches. A file that cannot share a batch opts out with
#   set_source_files_properties(<file> PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# beside the target that lists it. Prefer renaming a clashing helper in an
# unnamed namespace, or folding two copies into one header; a file-scope
# `using namespace` reaches every later file of its batch. No namespace may be
# named `vek`: the core's global `vek` pointer holds that name.
# scripts/unity-check.sh finds clashes across whole targets in a minute.

# vek_precompile(<target> <set>)
# Compiles <target> with the headers of cmake/pch/<set>.hpp precompiled. The
# header is compiled once per set (target vek-pch-<set>) and reused by every
# target that names the set, so all of them must share compile options:
# executables only (a library adds definitions of its own), all compiled as
# PIC like the header (see the end of the function). Extra libraries whose usage
# requirements the set's headers need go in VEK_PCH_LIBS_<set>.
function(vek_precompile target set)
  if(NOT VEK_PRECOMPILE)
    return()
  endif()
  set(pch vek-pch-${set})
  if(NOT TARGET ${pch})
    # A C source too: C files of the targets reuse its (small) C header.
    add_executable(${pch} EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/cmake/pch/pch-main.cpp
                   ${CMAKE_SOURCE_DIR}/cmake/pch/pch-c.c)
    set_target_properties(${pch} PROPERTIES
      UNITY_BUILD OFF RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/pch)
    target_compile_options(${pch} PRIVATE -fPIC)
    target_precompile_headers(${pch} PRIVATE
      $<$<COMPILE_LANGUAGE:CXX>:${CMAKE_SOURCE_DIR}/cmake/pch/${set}.hpp>
      $<$<COMPILE_LANGUAGE:C>:${CMAKE_SOURCE_DIR}/cmake/pch/c.h>)
    if(VEK_PCH_LIBS_${set})
      target_link_libraries(${pch} PRIVATE ${VEK_PCH_LIBS_${set}})
    endif()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${pch})
  # Programs linking Qt compile as PIC (Qt asks for it), the others as PIE;
  # clang refuses a precompiled header made the other way, so all are PIC.
  target_compile_options(${target} PRIVATE -fPIC)
endfunction()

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
  set_property(GLOBAL APPEND PROPERTY VEK_PLUGIN_TARGETS ${name})
endfunction()

# vek_add_test_plugin(<name> SOURCES ... [LIBS ...] DEFINITIONS ...)
# The tests' build of plug-in <name>: <name>-test, a module of the same file
# name in VEK_TEST_PLUGINS, compiled with the definitions that turn on its
# test switches; the shipped module in vek-plugins/ has none. Tests load it
# from there with the runnable tree's data folder.
# A Qt program whose exit the leak check watches waits there for Qt's
# session-bus thread to be gone (tests/support/qt-threads-ended.cpp).
function(vek_wait_for_qt_threads_at_exit target)
  if(NOT TARGET vek-qt-threads-ended)
    add_library(vek-qt-threads-ended OBJECT
      ${CMAKE_SOURCE_DIR}/tests/support/qt-threads-ended.cpp)
    set_target_properties(vek-qt-threads-ended PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:vek-qt-threads-ended>)
endfunction()

function(vek_add_test_plugin name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;DEFINITIONS" ${ARGN})
  add_library(${name}-test MODULE ${ARG_SOURCES})
  set_target_properties(${name}-test PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${VEK_TEST_PLUGINS})
  target_compile_definitions(${name}-test PRIVATE ${ARG_DEFINITIONS})
  target_link_libraries(${name}-test PRIVATE libvek ${ARG_LIBS})
endfunction()

# vek_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [ENV ...] [PCH <set>]
#              [LOCKS ...] [PER_CASE <suite> ...])
# One GoogleTest executable; each of its suites is registered with ctest as
# "<Suite>.*" (run one case with the program and --gtest_filter), except the
# suites named in PER_CASE, whose cases still need a process each. Its
# sources compile with cmake/pch/<set>.hpp precompiled (default "test").
# ctest runs every test in parallel (`ctest -j`); tests that need one fixed
# resource (a port, a display, a device) name it in LOCKS and never overlap.
# Better still, take an ephemeral port or let the server pick its display.
# ONE_PROCESS registers the whole program as one test instead of one per
# case, for programs whose cases share a server started once per program
# (SetUpTestSuite) that costs more to start than the cases take.
function(vek_add_test name)
  cmake_parse_arguments(ARG "ONE_PROCESS" "TIMEOUT;PCH" "SOURCES;LIBS;LABELS;ENV;LOCKS;PER_CASE"
                        ${ARGN})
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
                        Threads::Threads vek-test-switches ${ARG_LIBS})
  # The modules it loads reach the card drivers' hook through its symbols.
  target_link_options(${name} PRIVATE -Wl,--export-dynamic-symbol=vek_test_card_driver)
  # Linked at a fixed address: as a position-independent executable, a
  # sanitized test program that links the program's library carries some
  # 700,000 relative relocations (the sanitizers' data on every global and
  # check) that each of its hundreds of processes applies at start. Its code
  # stays position-independent, as Qt asks. ThreadSanitizer's memory layout
  # expects the usual position-independent one.
  if(NOT VEK_TSAN)
    target_link_options(${name} PRIVATE -no-pie)
  endif()
  target_compile_definitions(${name} PRIVATE
    VEK_TEST_RUNDIR="${VEK_RUNDIR}"
    VEK_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VEK_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}"
    VEK_TEST_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures")
  add_dependencies(${name} vek-data)
  if("gl" IN_LIST ARG_LABELS)
    # Compiled once: inside each program it took that program's precompiled
    # header, seconds per copy.
    if(NOT TARGET vek-gl-driver-resident)
      add_library(vek-gl-driver-resident OBJECT
        ${CMAKE_SOURCE_DIR}/tests/support/gl-driver-resident.cpp)
      set_target_properties(vek-gl-driver-resident PROPERTIES POSITION_INDEPENDENT_CODE ON)
      if(VEK_TEST_GL_DRIVER)
        target_compile_definitions(vek-gl-driver-resident PRIVATE
          VEK_TEST_GL_DRIVER="${VEK_TEST_GL_DRIVER}")
      endif()
    endif()
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:vek-gl-driver-resident>)
  endif()
  if("gui" IN_LIST ARG_LABELS)
    vek_wait_for_qt_threads_at_exit(${name})
  endif()
  if(NOT ARG_PCH)
    set(ARG_PCH test)
  endif()
  vek_precompile(${name} ${ARG_PCH})
  # The leak check's walk of each thread's thread-local blocks crashes now
  # and then at the exit of a program that drove Mesa (about one run in six
  # under load, "Tracer caught signal 11"), failing cases that all passed;
  # Mesa's shader cache thread ending during exit races it too. Without that
  # walk an object held only from thread-local storage is reported as a leak
  # rather than missed: the check is stricter, not weaker.
  set(_lsan "suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0:use_tls=0")
  # llvmpipe compiling the same shaders in every test process was half of a
  # GL test's CPU time, and of each start of the program or its main window
  # (the core's effects at every video reset); all tests share one cache in
  # the build tree (never the user's).
  set(_env
    "LSAN_OPTIONS=${_lsan}"
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_odr_violation=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp:halt_on_error=1"
    "EGL_PLATFORM=surfaceless"
    "LIBGL_ALWAYS_SOFTWARE=1"
    "MESA_SHADER_CACHE_DIR=${CMAKE_BINARY_DIR}/mesa-shader-cache"
    ${ARG_ENV})
  # A list-valued ENVIRONMENT property loses all but its first variable on
  # its way through test discovery; the tests are started under env instead.
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR env ${_env})
  set(_props LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LOCKS)
    list(APPEND _props RESOURCE_LOCK "${ARG_LOCKS}")
  endif()
  if(ARG_ONE_PROCESS)
    add_test(NAME ${name} COMMAND ${name})
    # Set one by one: a list value (two labels) would split the pairs.
    set_property(TEST ${name} PROPERTY LABELS ${ARG_LABELS})
    set_property(TEST ${name} PROPERTY TIMEOUT ${ARG_TIMEOUT})
    set_property(TEST ${name} PROPERTY PROCESSORS 2)
    if(ARG_LOCKS)
      set_property(TEST ${name} PROPERTY RESOURCE_LOCK ${ARG_LOCKS})
    endif()
    return()
  endif()
  # One ctest test per suite, listed when ctest starts (cmake/VekTestSuites.cmake).
  # The CPU shares were measured in the AddressSanitizer tree; under
  # ThreadSanitizer every suite counts as busy.
  set(_cpu_file "")
  if(NOT VEK_TSAN)
    set(_cpu_file "${CMAKE_SOURCE_DIR}/tests/ctest-cpu.txt")
  endif()
  set(_include "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake")
  file(GENERATE OUTPUT "${_include}" CONTENT
"set(VEK_SUITES_NAME [==[${name}]==])
set(VEK_SUITES_EXE [==[$<TARGET_FILE:${name}>]==])
set(VEK_SUITES_RUNNER [==[env;${_env}]==])
set(VEK_SUITES_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(VEK_SUITES_FILE [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake]==])
set(VEK_SUITES_INCLUDE [==[${_include}]==])
set(VEK_SUITES_LABELS [==[${ARG_LABELS}]==])
set(VEK_SUITES_TIMEOUT ${ARG_TIMEOUT})
set(VEK_SUITES_LOCKS [==[${ARG_LOCKS}]==])
set(VEK_SUITES_PER_CASE [==[${ARG_PER_CASE}]==])
set(VEK_SUITES_CPU [==[${_cpu_file}]==])
include([==[${CMAKE_SOURCE_DIR}/cmake/VekTestSuites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_include}")
endfunction()

# vek_pkg_modules(<prefix> <module>...)
# The imported target PkgConfig::<prefix>, as
#   pkg_check_modules(<prefix> REQUIRED IMPORTED_TARGET <module>...)
# makes it, but each set of modules is asked of pkg-config once per configure:
# a set costs about twenty pkg-config runs, and starting a process is slow on
# a small virtual machine (most of a fresh tree's configure went there). A
# later prefix of the same set is an interface target on the first one.
function(vek_pkg_modules prefix)
  set(modules ${ARGN})
  list(SORT modules)
  string(MAKE_C_IDENTIFIER "${modules}" key)
  # The targets are global: a prefix names one set in the whole tree.
  get_property(known GLOBAL PROPERTY VEK_PKG_PREFIX_${prefix})
  if(NOT "${known}" STREQUAL "")
    if(NOT "${known}" STREQUAL "${key}")
      message(FATAL_ERROR "vek_pkg_modules: ${prefix} already names other modules")
    endif()
    return()
  endif()
  set_property(GLOBAL PROPERTY VEK_PKG_PREFIX_${prefix} ${key})
  get_property(first GLOBAL PROPERTY VEK_PKG_SET_${key})
  if(first)
    add_library(PkgConfig::${prefix} INTERFACE IMPORTED)
    target_link_libraries(PkgConfig::${prefix} INTERFACE PkgConfig::${first})
    return()
  endif()
  # GLOBAL: the later prefixes of the set may live in other folders.
  pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET GLOBAL ${ARGN})
  set_property(GLOBAL PROPERTY VEK_PKG_SET_${key} ${prefix})
endfunction()
