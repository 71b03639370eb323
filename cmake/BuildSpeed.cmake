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

# GCC's garbage collector runs whenever its heap has grown past a threshold (128 MB by default), and
# the heavy sources here grow theirs to 2-3 GB. With the threshold at 4 GB no compile collects: that
# is 8 % of the user time of the heaviest core batches and 3-4 % of the heaviest test batches and of
# the precompiled headers, for up to 0.7 GB more peak memory per compile (sources that stay small do
# not collect either way). So it is set only where each job ninja starts by default (cores + 2,
# counting the cores the configure run may use) has 3.5 GB of the machine's memory.
# VURU_GCC_HEAP_KB overrides it (0: GCC's default).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT DEFINED VURU_GCC_HEAP_KB)
  cmake_host_system_information(RESULT vuru_memory_mb QUERY TOTAL_PHYSICAL_MEMORY)
  execute_process(COMMAND nproc OUTPUT_VARIABLE vuru_cores OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE vuru_nproc_result ERROR_QUIET)
  if(NOT vuru_nproc_result EQUAL 0 OR NOT vuru_cores MATCHES "^[0-9]+$")
    cmake_host_system_information(RESULT vuru_cores QUERY NUMBER_OF_LOGICAL_CORES)
  endif()
  if(vuru_cores LESS_EQUAL 1)
    set(vuru_jobs 2)
  elseif(vuru_cores EQUAL 2)
    set(vuru_jobs 3)
  else()
    math(EXPR vuru_jobs "${vuru_cores} + 2")
  endif()
  math(EXPR vuru_memory_per_job "${vuru_memory_mb} / ${vuru_jobs}")
  if(vuru_memory_per_job GREATER_EQUAL 3584)
    set(vuru_heap_kb 4194304)
  else()
    set(vuru_heap_kb 0)
  endif()
  set(VURU_GCC_HEAP_KB ${vuru_heap_kb} CACHE STRING
    "GCC heap size in kB before its first garbage collection (0: GCC's default)")
  message(STATUS "GCC heap before collecting: ${VURU_GCC_HEAP_KB} kB "
    "(${vuru_memory_mb} MB memory, ${vuru_jobs} parallel jobs)")
endif()
if(VURU_GCC_HEAP_KB)
  # One word, so that the compiler cache can leave it out of its hash (scripts/lib.sh): it does not
  # change the output.
  add_compile_options($<$<COMPILE_LANG_AND_ID:CXX,GNU>:--param=ggc-min-heapsize=${VURU_GCC_HEAP_KB}>)
endif()

# Shared project libraries in Debug builds: a change to one core source relinks one library, and
# with CMAKE_LINK_DEPENDS_NO_SHARED the test programs that use it are not relinked at all; each
# test program links only its own objects. Release builds keep static libraries.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(vuru_shared_default ON)
else()
  set(vuru_shared_default OFF)
endif()
option(VURU_SHARED_LIBS "Build the project's libraries as shared libraries" ${vuru_shared_default})
if(VURU_SHARED_LIBS)
  set(VURU_LIBRARY_TYPE SHARED)
  set(CMAKE_LINK_DEPENDS_NO_SHARED ON)
  # Calls inside a library bind to its own functions at link time: the loader then resolves far
  # fewer symbols when each test process starts and on each first call.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>:LINKER:-Bsymbolic-functions>)
else()
  set(VURU_LIBRARY_TYPE STATIC)
endif()

# Thin archives: a static library lists its object files instead of copying them, so a change to
# one core source does not rewrite the whole half-gigabyte core archive before the links start.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

# Unity batches: sources compile several files of one folder per translation unit, so each batch
# parses its headers and instantiates the templates its files share (fixtures, records, coroutine
# frames) once. Test files share the most: the application-state tests cost 170 CPU-s in four
# batches of four and 68 in one of sixteen; the capture, toolbox and WebSocket-tunnel sources of
# the core 292 CPU-s in batches of four and 173 in batches of sixteen. Larger batches mean longer
# single steps; the CPU total is what a 2-core CI run pays. File-local names must therefore be
# unique within a folder.
# The batches that take longest are each held up by one source that instantiates Beast's WebSocket
# or HTTP stream templates (core/tunnel_ws/local_connection.cpp, core/realtime/ws_socket.cpp,
# core/same_domain_routing/websocket_relay.cpp, tests/tunnel_ws/inspector_commands_test.cpp,
# tests/same_domain_routing/websocket_relay_test.cpp, tests/fake_service/fake_websocket_work.cpp):
# alone it takes most of its batch's time, and its batch's sources compiled apart cost 1.5 to 2.5
# times the batch, as they share those instantiations. Splitting such a batch lengthens the build
# without shortening its longest step much. What pays instead is compiling less: the WebSocket
# streams run over one type-erased TCP stream (core/net/any_tcp_stream.hpp), so that the TLS
# layer's operations, nested inside every WebSocket and HTTP operation, compile once, and their
# operations start through core/net/websocket_stream.hpp, compiled once with one handler type.
# That halved the core's realtime, routing and WebSocket-tunnel batches and the routing tests'.
# Beast's HTTP reads and writes start the same way through core/net/http_stream.hpp (the routing
# proxy, the fake service's fronts, the routing tests' client); the fake service's WebSocket front
# and local echo use the same WebSocket stream.
option(VURU_UNITY_BUILD "Compile sources in unity batches" ON)
set(VURU_UNITY_BATCH_SIZE 16 CACHE STRING "Source files per unity batch of a library")
set(VURU_TEST_UNITY_BATCH_SIZE 16 CACHE STRING "Source files per unity batch of a test program")
# Folders whose batches of the sizes above were the longest steps: "folder=size", the folder
# relative to the checkout. Measured in one hold on two cores, the longest step against the
# folder's sum: desktop/commands in five batches 44 -> 25 s for +9 s, tests/api_document in two
# 39 -> 30 s for +11 s, core/tunnel_ws 37 -> 23 s for +4 s, tests/sync in four 44 -> 18 s for
# +12 s; on one core, bench in four 20 -> 15 s, core/same_domain_routing in two 21 -> 14 s for
# +7 s. Every batch loads the precompiled header and instantiates the templates its files share
# again, so a folder whose files share a heavy fixture costs more split evenly than whole
# (tests/tunnel_ws in five batches: 40 -> 33 s for +72 s); such a folder's fixture users are
# grouped instead (VURU_UNITY_GROUP below).
set(VURU_UNITY_FOLDER_BATCH_SIZES
  bench=3
  desktop/commands=7
  desktop/app_state=8
  core/tunnel_ws=5
  core/same_domain_routing=6
  tests/api_document=7
  tests/fake_service=6
  tests/sync=2
  tests/tunnel_http=5)

# vuru_unity(<target> [batch size]): compiles the target's sources in batches.
#
# The batch sources are written here rather than by CMake's UNITY_BUILD, which names each source by
# its absolute path: a batch that includes its sources by paths relative to itself reads the same
# in every clone, so the compiler cache serves a fresh clone (as CI makes) from a developer's build.
# Sources are batched folder by folder, so a new file shifts only its own folder's batches. Sources
# with a VURU_UNITY_GROUP property batch with the folder's other sources of that group, apart from
# the rest, as if they lay in a sub-folder of that name: sources that share a heavy fixture go
# together, and the rest of the folder does not pay for it. Sources outside the checkout
# (generated ones) compile on their own.
function(vuru_unity target)
  if(NOT VURU_UNITY_BUILD)
    return()
  endif()
  set(batch_size ${VURU_UNITY_BATCH_SIZE})
  if(ARGC GREATER 1)
    set(batch_size ${ARGV1})
  endif()
  get_target_property(sources ${target} SOURCES)
  list(REMOVE_DUPLICATES sources)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(batch_dir ${CMAKE_CURRENT_BINARY_DIR}/vuru_unity/${target})
  set(kept)
  set(folders)
  foreach(source ${sources})
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${path} NORMALIZE inside)
    # Sources with settings of their own (definitions, an opt-out) compile on their own.
    get_source_file_property(skip ${source} SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(definitions ${source} COMPILE_DEFINITIONS)
    if(NOT path MATCHES "\\.cpp$" OR NOT inside OR path MATCHES "^${PROJECT_BINARY_DIR}/" OR skip OR definitions)
      list(APPEND kept ${source})
      continue()
    endif()
    cmake_path(GET path PARENT_PATH folder)
    get_source_file_property(group ${source} VURU_UNITY_GROUP)
    if(group)
      string(APPEND folder "/${group}")
    endif()
    string(MAKE_C_IDENTIFIER "${folder}" key)
    if(NOT DEFINED folder_${key})
      list(APPEND folders ${folder})
      set(folder_${key})
    endif()
    list(APPEND folder_${key} ${path})
  endforeach()
  set(batches)
  foreach(folder ${folders})
    string(MAKE_C_IDENTIFIER "${folder}" key)
    file(RELATIVE_PATH relative_folder ${PROJECT_SOURCE_DIR} ${folder})
    string(MAKE_C_IDENTIFIER "${relative_folder}" name)
    # A folder's own size (VURU_UNITY_FOLDER_BATCH_SIZES) holds over the target's.
    set(folder_size ${batch_size})
    foreach(entry ${VURU_UNITY_FOLDER_BATCH_SIZES})
      if(entry MATCHES "^(.+)=([0-9]+)$" AND CMAKE_MATCH_1 STREQUAL relative_folder)
        set(folder_size ${CMAKE_MATCH_2})
      endif()
    endforeach()
    # The folder's sources are dealt evenly over as few batches as the size allows (34 sources in
    # batches of at most 16 make 12 + 11 + 11, not 16 + 16 + 2), so no batch is larger than it
    # needs to be.
    list(LENGTH folder_${key} total)
    math(EXPR batch_count "(${total} + ${folder_size} - 1) / ${folder_size}")
    math(EXPR per_batch "${total} / ${batch_count}")
    math(EXPR larger_batches "${total} % ${batch_count}")
    set(count 0)
    set(index 0)
    set(content "")
    foreach(path ${folder_${key}})
      file(RELATIVE_PATH relative ${batch_dir} ${path})
      string(APPEND content "#include \"${relative}\"\n")
      math(EXPR count "${count} + 1")
      # The first `larger_batches` batches take one source more.
      set(this_batch ${per_batch})
      if(index LESS larger_batches)
        math(EXPR this_batch "${per_batch} + 1")
      endif()
      if(count EQUAL this_batch)
        set(batch ${batch_dir}/${name}_${index}.cpp)
        # Written only when its text changes, so a configure run does not force a rebuild.
        file(CONFIGURE OUTPUT ${batch} CONTENT "${content}" @ONLY)
        list(APPEND batches ${batch})
        set(count 0)
        set(content "")
        math(EXPR index "${index} + 1")
      endif()
    endforeach()
  endforeach()
  set_target_properties(${target} PROPERTIES SOURCES "${kept};${batches}")
  # In a batch every source is the main file, so a header template instantiated with a type from a
  # source's unnamed namespace draws this warning; it is harmless there.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()
