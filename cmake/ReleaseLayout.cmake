# How the Release program's code lies in its file. That decides how much of it is resident: when
# the file is in the page cache, a fault on one page of code maps the pages around it too (64 KiB),
# so every function that runs brings its neighbours in, whether they ever run or not.
# - Each function and datum gets a section of its own, and the linker drops those nothing uses.
# - mold keeps the compiler's cold parts (.text.unlikely) and start-up code (.text.startup) in runs
#   of their own, as GNU ld does by default, instead of between the functions that run.
# Measured with scripts/measure-memory at the login page: the client process 178.2 -> 175.7 MB RSS.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  string(PREPEND CMAKE_C_FLAGS_RELEASE "-ffunction-sections -fdata-sections ")
  string(PREPEND CMAKE_CXX_FLAGS_RELEASE "-ffunction-sections -fdata-sections ")
  add_link_options(LINKER:--gc-sections)
  if(VURU_LINKER_MOLD)
    add_link_options(LINKER:-z,keep-text-section-prefix)
  endif()
endif()

# The functions of the client programs that run from start to the idle login page
# (cmake/client_startup_order.txt, written by scripts/startup-order) are placed side by side, so the
# pages they bring in hold little else: about 830 KB of code runs there, spread over most of the
# 9-10 MB of .text when left where the link puts it. gold takes such a list (the installed mold
# does not); the other programs keep mold. Where gold or the list is missing, the client links as
# the others do. Measured with scripts/measure-memory at the login page (20 s idle): the program's
# own resident pages 7.7 -> 4.3 MB, the client process 194.3 -> 190.7 MB RSS.
set(VURU_STARTUP_ORDER ${CMAKE_CURRENT_LIST_DIR}/client_startup_order.txt)
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  check_linker_flag(CXX -fuse-ld=gold VURU_LINKER_GOLD)
endif()
function(vuru_startup_layout target)
  if(VURU_LINKER_GOLD AND EXISTS ${VURU_STARTUP_ORDER})
    target_link_options(${target} PRIVATE -fuse-ld=gold LINKER:--section-ordering-file=${VURU_STARTUP_ORDER})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${VURU_STARTUP_ORDER})
  endif()
endfunction()
