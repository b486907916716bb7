# Included by ctest (see vek_add_test): registers one test per GoogleTest
# suite of a test program, named "<Suite>.*" and run with that filter. One
# process per suite rather than per case: starting a sanitized program that
# links the media libraries costs a second or two, more than most cases take.
#
# Set by the caller: VEK_SUITES_NAME, VEK_SUITES_EXE, VEK_SUITES_RUNNER (a
# list), VEK_SUITES_DIR, VEK_SUITES_FILE (the cached list of tests),
# VEK_SUITES_INCLUDE (the caller's file), VEK_SUITES_LABELS,
# VEK_SUITES_TIMEOUT (per case), VEK_SUITES_LOCKS, VEK_SUITES_PER_CASE (suites
# whose cases still need a process each: they are registered one per case),
# VEK_SUITES_CPU (tests/ctest-cpu.txt: each suite's CPU and wall seconds).

if(NOT EXISTS "${VEK_SUITES_EXE}")
  add_test("${VEK_SUITES_NAME}_NOT_BUILT" "${VEK_SUITES_NAME}_NOT_BUILT")
  return()
endif()

if(NOT EXISTS "${VEK_SUITES_FILE}"
   OR NOT "${VEK_SUITES_FILE}" IS_NEWER_THAN "${VEK_SUITES_EXE}"
   OR NOT "${VEK_SUITES_FILE}" IS_NEWER_THAN "${VEK_SUITES_INCLUDE}"
   OR NOT "${VEK_SUITES_FILE}" IS_NEWER_THAN "${VEK_SUITES_CPU}"
   OR NOT "${VEK_SUITES_FILE}" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_DIR}/../tests/ctest-serial.txt"
   OR NOT "${VEK_SUITES_FILE}" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}")
  # Suites that spend most of their time waiting (on a server, a clock, a
  # child) take one of ctest's slots, the others two; the Makefile gives
  # ctest two slots per core. Waiting suites then overlap with busy ones
  # instead of leaving a core idle, and busy ones still get a core each.
  # A suite the file does not list counts as busy.
  set(_light_suites "")
  if(EXISTS "${VEK_SUITES_CPU}")
    file(STRINGS "${VEK_SUITES_CPU}" _cpu_lines REGEX "^[^#]")
    foreach(_cpu_line IN LISTS _cpu_lines)
      if(_cpu_line MATCHES "^([^ ]+) ([0-9.]+) ([0-9.]+)$")
        # Busy below 40% of the wall time: integer arithmetic on tenths of
        # seconds (the file writes one decimal).
        string(REPLACE "." "" _c "${CMAKE_MATCH_2}")
        string(REPLACE "." "" _w "${CMAKE_MATCH_3}")
        math(EXPR _c "5 * ${_c}")
        math(EXPR _w "2 * ${_w}")
        if(_c LESS _w)
          list(APPEND _light_suites "${CMAKE_MATCH_1}")
        endif()
      endif()
    endforeach()
  endif()
  # Suites that pace frames or audio against the wall clock run alone: the
  # other suites beside them on a small machine starve them of the time
  # they measure (tests/ctest-serial.txt, one suite a line).
  set(_serial_suites "")
  if(EXISTS "${CMAKE_CURRENT_LIST_DIR}/../tests/ctest-serial.txt")
    file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../tests/ctest-serial.txt" _serial_suites
      REGEX "^[^#]")
  endif()
  execute_process(
    COMMAND ${VEK_SUITES_RUNNER} "${VEK_SUITES_EXE}" --gtest_list_tests
    WORKING_DIRECTORY "${VEK_SUITES_DIR}"
    TIMEOUT 60
    OUTPUT_VARIABLE _out
    ERROR_VARIABLE _err
    RESULT_VARIABLE _rc)

  set(_content "")
  if(NOT _rc EQUAL 0)
    # A program that cannot list its tests shows as one failing test rather
    # than silently running none.
    string(APPEND _content
      "add_test([==[${VEK_SUITES_NAME}.list]==] [==[${CMAKE_COMMAND}]==] -E false)\n")
    message(WARNING "${VEK_SUITES_NAME} could not list its tests (${_rc}): ${_err}")
  else()
    # Suite lines start in the first column and end with "." (typed suites
    # add a "  # TypeParam" comment); case lines are indented.
    string(REPLACE ";" "\\;" _out "${_out}")
    string(REPLACE "\n" ";" _lines "${_out}")
    set(_suites "")
    foreach(_line IN LISTS _lines)
      if(_line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
        set(_suite "${CMAKE_MATCH_1}")
        set(_cases_${_suite} 0)
        # list(FIND): ctest reads this file under old policies (no IN_LIST).
        list(FIND VEK_SUITES_PER_CASE "${_suite}" _found)
        if(_found GREATER -1)
          set(_per_case ON)
        else()
          set(_per_case OFF)
          list(APPEND _suites "${_suite}.*")
        endif()
      elseif(_line MATCHES "^  ([^ ]+)" AND DEFINED _suite)
        math(EXPR _cases_${_suite} "${_cases_${_suite}} + 1")
        if(_per_case)
          list(APPEND _suites "${_suite}.${CMAKE_MATCH_1}")
        endif()
      endif()
    endforeach()

    set(_runner "")
    foreach(_arg IN LISTS VEK_SUITES_RUNNER)
      string(APPEND _runner " [==[${_arg}]==]")
    endforeach()
    foreach(_test IN LISTS _suites)
      # A suite's time grows with its cases, so one hung case still fails.
      set(_timeout ${VEK_SUITES_TIMEOUT})
      if(_test MATCHES "^(.*)\\.\\*$")
        math(EXPR _timeout "${VEK_SUITES_TIMEOUT} * ${_cases_${CMAKE_MATCH_1}}")
        if(_timeout GREATER 1800 AND VEK_SUITES_TIMEOUT LESS_EQUAL 1800)
          set(_timeout 1800)
        endif()
      endif()
      string(APPEND _content
        "add_test([==[${_test}]==]${_runner} [==[${VEK_SUITES_EXE}]==] [==[--gtest_filter=${_test}]==])\n"
        "set_tests_properties([==[${_test}]==] PROPERTIES"
        " WORKING_DIRECTORY [==[${VEK_SUITES_DIR}]==]"
        " LABELS [==[${VEK_SUITES_LABELS}]==] TIMEOUT ${_timeout}")
      list(FIND _light_suites "${_test}" _light)
      if(_light GREATER -1)
        string(APPEND _content " PROCESSORS 1")
      else()
        string(APPEND _content " PROCESSORS 2")
      endif()
      if(VEK_SUITES_LOCKS)
        string(APPEND _content " RESOURCE_LOCK [==[${VEK_SUITES_LOCKS}]==]")
      endif()
      string(REGEX REPLACE "\\..*$" ".*" _suite_of_test "${_test}")
      list(FIND _serial_suites "${_suite_of_test}" _serial)
      if(_serial GREATER -1)
        string(APPEND _content " RUN_SERIAL TRUE")
      endif()
      string(APPEND _content ")\n")
    endforeach()
  endif()
  file(WRITE "${VEK_SUITES_FILE}" "${_content}")
endif()

include("${VEK_SUITES_FILE}")
