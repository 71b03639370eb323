# Read by CTest (through the include file vuru_gtest_suites writes): lists the suites of one test
# program and adds a test for each. The list is kept beside the program and made again only when
# the program is newer than it.
if(NOT EXISTS "${VURU_GTEST_PROGRAM}")
  # As gtest_discover_tests does: a test that fails, naming the program that was not built.
  add_test("${VURU_GTEST_TARGET}_NOT_BUILT" "${VURU_GTEST_TARGET}_NOT_BUILT")
  return()
endif()

if(NOT EXISTS "${VURU_GTEST_LIST}" OR "${VURU_GTEST_PROGRAM}" IS_NEWER_THAN "${VURU_GTEST_LIST}")
  execute_process(COMMAND "${VURU_GTEST_PROGRAM}" --gtest_list_tests
    WORKING_DIRECTORY "${VURU_GTEST_WORKING_DIRECTORY}"
    OUTPUT_VARIABLE listing ERROR_VARIABLE listing_errors RESULT_VARIABLE status TIMEOUT 60)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${VURU_GTEST_PROGRAM} --gtest_list_tests failed (${status}):\n${listing}${listing_errors}")
  endif()
  # Suite lines start in the first column and end with "." (a typed suite adds "  # TypeParam = ...");
  # the indented lines under them are its cases.
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(content "")
  set(suite "")
  set(cases 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      string(APPEND content
        "add_test([==[${suite}]==] [==[${VURU_GTEST_PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
        "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${VURU_GTEST_WORKING_DIRECTORY}]==] TIMEOUT ${VURU_GTEST_TIMEOUT})\n")
    elseif(line MATCHES "^  [^ ]")
      math(EXPR cases "${cases} + 1")
    endif()
  endforeach()
  if(cases EQUAL 0)
    message(FATAL_ERROR "${VURU_GTEST_PROGRAM} lists no tests")
  endif()
  file(WRITE "${VURU_GTEST_LIST}" "${content}")
endif()
include("${VURU_GTEST_LIST}")
