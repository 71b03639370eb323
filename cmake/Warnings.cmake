# Warnings are on for our own targets. g++ 12 reports a few well-known false positives at -O2 inside
# the standard library; those stay visible but do not fail the build.
function(vuru_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow=local -Wnon-virtual-dtor
    -Wno-missing-field-initializers)
  if(VURU_WERROR)
    target_compile_options(${target} PRIVATE -Werror
      -Wno-error=maybe-uninitialized -Wno-error=restrict -Wno-error=array-bounds
      -Wno-error=stringop-overflow -Wno-error=dangling-pointer)
    # Asio's recycling allocator trips this one once inlined at -O2 (g++ 12).
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Wno-error=mismatched-new-delete>)
  endif()
endfunction()
