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
