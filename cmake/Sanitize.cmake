# Sanitized builds, each in a folder of its own.
#
# VURU_SANITIZE=ON (scripts/test --sanitize): every project target with AddressSanitizer and
# UndefinedBehaviorSanitizer. Any report stops the program, so a test that triggers one fails.
# -O1 keeps the instrumented tests fast enough; frame pointers keep the reports' stacks whole.
#
# VURU_FUZZING=ON (scripts/fuzz, clang): the same sanitizers plus libFuzzer's coverage
# instrumentation (fuzzer-no-link) for the libraries; fuzz/ then builds one libFuzzer program per
# target. clang 14 cannot assemble coroutine-heavy sources with UBSan's function-type check
# ("Cannot represent a difference across sections": the check's prologue data points from each
# coroutine clone to a type record in another section), so that one check is off; the rest of
# UBSan and the coverage stay on everywhere. Sources that still fail are listed below and built
# without coverage, or also without UBSan (fuzz/README.md).
option(VURU_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VURU_FUZZING "Build the fuzz targets as libFuzzer programs (clang)" OFF)
if(VURU_SANITIZE AND VURU_FUZZING)
  message(FATAL_ERROR "VURU_SANITIZE and VURU_FUZZING are separate builds")
endif()

set(vuru_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
if(VURU_SANITIZE)
  add_compile_options(${vuru_sanitize_flags} -O1)
  add_link_options(${vuru_sanitize_flags})
endif()

if(VURU_FUZZING)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VURU_FUZZING needs clang (scripts/fuzz sets it)")
  endif()
  # Warnings are the normal build's business; clang's differ from g++'s and would only bury errors.
  add_compile_options(${vuru_sanitize_flags} -fsanitize=fuzzer-no-link -fno-sanitize=function -O1 -w)
  add_link_options(${vuru_sanitize_flags})
endif()

# Sources (relative to the checkout) built without coverage instrumentation, and those built
# without UBSan as well; both still have ASan. Each compiles on its own, outside the unity batches.
set(VURU_FUZZ_UNCOVERED_SOURCES)
set(VURU_FUZZ_UNCOVERED_NO_UBSAN_SOURCES)

# vuru_fuzz_exceptions(<target>): applies the two lists to the target's sources, before vuru_unity.
function(vuru_fuzz_exceptions target)
  if(NOT VURU_FUZZING)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(source ${sources})
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
    if(relative IN_LIST VURU_FUZZ_UNCOVERED_NO_UBSAN_SOURCES)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON
        COMPILE_OPTIONS "-fno-sanitize=fuzzer-no-link;-fno-sanitize=undefined")
    elseif(relative IN_LIST VURU_FUZZ_UNCOVERED_SOURCES)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON
        COMPILE_OPTIONS "-fno-sanitize=fuzzer-no-link")
    endif()
  endforeach()
endfunction()
