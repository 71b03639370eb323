# Build-time settings: the linker, precompiled headers and unity batches. Nothing here changes what
# the program does; see scripts/build-report for where a build's time goes.

# mold links the test programs several times faster than ld.bfd; the plain linker stays the
# fallback where it is missing.
include(CheckLinkerFlag)
find_program(VURU_MOLD mold)
if(VURU_MOLD)
  check_linker_flag(CXX -fuse-ld=mold VURU_LINKER_MOLD)
  if(VURU_LINKER_MOLD)
    add_link_options(-fuse-ld=mold)
  endif()
endif()

# Thin archives: a static library lists its object files instead of copying them, so a change to
# one core source does not rewrite the whole half-gigabyte core archive before the links start.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

# Unity batches: the test programs' sources (and, where they read the same heavy headers, the
# libraries') compile a few files per translation unit, so each batch parses its headers and
# instantiates shared templates once.
option(VURU_UNITY_BUILD "Compile sources in unity batches" ON)
set(VURU_UNITY_BATCH_SIZE 4 CACHE STRING "Source files per unity batch")

# vuru_unity(<target>): turns unity batches on for one target.
function(vuru_unity target)
  if(NOT VURU_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VURU_UNITY_BATCH_SIZE})
  # In a batch every source is the main file, so a header template instantiated with a type from a
  # source's unnamed namespace draws this warning; it is harmless there.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()
