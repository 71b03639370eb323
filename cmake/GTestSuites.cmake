# One CTest test per GoogleTest suite instead of one per test case. Starting a test program costs
# about a third of a CPU second (the dynamic loader binds ~35,000 symbols of some 120 libraries), so
# a process per case cost more than most cases themselves. The suites are listed when CTest runs,
# from the program itself (as gtest_discover_tests' PRE_TEST mode does), and listed again only
# after the program was rebuilt.
#
#   vuru_gtest_suites(<target> [TIMEOUT <seconds>])

set(VURU_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/GTestSuitesList.cmake)

function(vuru_gtest_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 600)
  endif()
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(VURU_GTEST_PROGRAM [==[$<TARGET_FILE:${target}>]==])
set(VURU_GTEST_TARGET [==[${target}]==])
set(VURU_GTEST_LIST [==[${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake]==])
set(VURU_GTEST_WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(VURU_GTEST_TIMEOUT ${arg_TIMEOUT})
include([==[${VURU_GTEST_SUITES_SCRIPT}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
