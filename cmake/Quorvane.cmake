# Shared build helpers. Include roots: Quorvane-core/src for the engine ("Host/Log.h"),
# Brevanta/src for the browser ("Core/Error.h").
set(QV_ENGINE_SRC "${CMAKE_SOURCE_DIR}/Quorvane-core/src")
set(QV_BROWSER_SRC "${CMAKE_SOURCE_DIR}/Brevanta/src")

# Libraries are unity builds too: a subsystem's files share most of their headers, so a
# batch parses them once. A file whose file-local names (anonymous namespace, static,
# macros) would meet another file's of its library is compiled alone: listed in
# cmake/lib-unity-skip.txt, checked by tools/check-unity.py. C files, generated files and
# files with flags of their own are always compiled alone. QV_LIB_UNITY=OFF compiles every
# library file alone.
option(QV_LIB_UNITY "Compile the libraries as unity builds" ON)
set(QV_LIB_UNITY_BATCH 8 CACHE STRING "Library files per unity translation unit")
# qv_read_list(<file> <var>): the file's lines (one name a line, # comments, blank lines
# skipped); a change to the file configures again. qv_read_path_list: the same lines, paths
# from the repository's top, as absolute paths.
function(qv_read_list file var)
  set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  file(STRINGS "${file}" _lines REGEX "^[^#]")
  list(TRANSFORM _lines STRIP)
  list(FILTER _lines EXCLUDE REGEX "^$")
  set(${var} ${_lines} PARENT_SCOPE)
endfunction()
function(qv_read_path_list file var)
  qv_read_list("${file}" _paths)
  list(TRANSFORM _paths PREPEND "${CMAKE_SOURCE_DIR}/")
  set(${var} ${_paths} PARENT_SCOPE)
endfunction()
qv_read_path_list("${CMAKE_SOURCE_DIR}/cmake/lib-unity-skip.txt" _qv_lib_unity_skip)

# The standard headers most library files reach (through their own or the project's
# headers), precompiled once: parsing them was about a sixth of a library's compile at -O2
# and about a third of a benchmark syntax check; loading the precompiled copy costs about a
# fifth of parsing it. Headers only a few files include (<immintrin.h>, <random>) cost more
# to load everywhere than they save. Every GCC build uses it, so a file missing one of
# these includes is not caught there, only by a build with QV_STD_PCH=OFF or clang's.
set(QV_STD_PCH_HEADERS
  <algorithm> <array> <atomic> <bit> <bitset> <cerrno> <cfloat> <charconv> <chrono>
  <climits> <cmath> <condition_variable> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring>
  <deque> <exception> <filesystem> <fstream> <functional> <iterator> <limits> <list> <map>
  <memory> <mutex> <optional> <set> <span> <sstream> <string> <string_view> <thread>
  <unordered_map> <unordered_set> <utility> <vector>)
set(_qv_lib_pch_default OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(_qv_lib_pch_default ON)
endif()
option(QV_STD_PCH "Libraries and benchmarks share precompiled standard headers (GCC)" ${_qv_lib_pch_default})

# qv_pch_owner(<target> <file> HEADERS ... [LINK ...] [OPTIONS ...]): an object library
# that only precompiles the headers (from a <file>.cpp of its own) for others to reuse.
function(qv_pch_owner target file)
  cmake_parse_arguments(A "" "" "HEADERS;LINK;OPTIONS" ${ARGN})
  set(_src "${CMAKE_BINARY_DIR}/${file}.cpp")
  if(NOT EXISTS "${_src}")
    file(WRITE "${_src}" "// A precompiled header's own translation unit.\n")
  endif()
  add_library(${target} OBJECT "${_src}")
  target_link_libraries(${target} PRIVATE ${A_LINK})
  target_compile_options(${target} PRIVATE ${A_OPTIONS})
  target_precompile_headers(${target} PRIVATE ${A_HEADERS})
  qv_pch_launcher(${target})
endfunction()

# qv_lib_pch(<library>): the library's C++ files reuse the shared precompiled standard
# headers, built once with the libraries' flags (the build's own options and definitions,
# none of a library's own). A library whose own options change the header's meaning (an
# optimisation level) would have it rejected, which -Winvalid-pch reports.
function(qv_lib_pch name)
  if(NOT QV_STD_PCH)
    return()
  endif()
  if(NOT TARGET qv_lib_pch)
    qv_pch_owner(qv_lib_pch qv_lib_pch HEADERS ${QV_STD_PCH_HEADERS} OPTIONS ${_qv_lib_gc})
  endif()
  target_precompile_headers(${name} REUSE_FROM qv_lib_pch)
  qv_pch_launcher(${name})
endfunction()

# qv_library(<name> [NO_UNITY] SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# One static library per subsystem folder. NO_UNITY compiles each of its files alone.
function(qv_library name)
  cmake_parse_arguments(A "NO_UNITY" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${QV_ENGINE_SRC} ${QV_BROWSER_SRC})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  target_compile_options(${name} PRIVATE ${_qv_lib_gc})
  qv_lib_pch(${name})
  if(QV_LIB_UNITY AND NOT A_NO_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
      UNITY_BUILD_BATCH_SIZE ${QV_LIB_UNITY_BATCH})
    foreach(_src IN LISTS A_SOURCES)
      get_filename_component(_abs "${_src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      get_source_file_property(_generated "${_src}" GENERATED)
      if(_abs IN_LIST _qv_lib_unity_skip OR _generated OR NOT _src MATCHES "\\.(cpp|cc|cxx)$")
        set_source_files_properties("${_src}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
endfunction()

# qv_whole_library(<name> [NO_UNITY] SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A library whose objects register themselves at static-initialisation time (component
# descriptors, systems): a plain static archive would let the linker drop them, so the
# archive is <name>_archive and <name> is an interface that links it whole. Every program
# that links <name>, directly or through the engine, gets the whole archive.
function(qv_whole_library name)
  cmake_parse_arguments(A "NO_UNITY" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  set(_no_unity)
  if(A_NO_UNITY)
    set(_no_unity NO_UNITY)
  endif()
  qv_library(${name}_archive ${_no_unity} SOURCES ${A_SOURCES} DEPS ${A_DEPS}
             PRIVATE_DEPS ${A_PRIVATE_DEPS})
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}_archive>")
endfunction()


# qv_data_files(<library> FROM <folder> TO <folder beside the programs> FILES ...)
# Copies data files the library reads at run time next to the built programs (keeping
# their paths below FROM), before the library itself is built, so that every program that
# links it finds them from any working directory.
function(qv_data_files library)
  cmake_parse_arguments(A "" "FROM;TO" "FILES" ${ARGN})
  set(_outputs)
  foreach(_file IN LISTS A_FILES)
    file(RELATIVE_PATH _rel "${A_FROM}" "${_file}")
    set(_out "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${A_TO}/${_rel}")
    add_custom_command(OUTPUT "${_out}" COMMAND ${CMAKE_COMMAND} -E copy_if_different "${_file}" "${_out}"
                       DEPENDS "${_file}" VERBATIM)
    list(APPEND _outputs "${_out}")
  endforeach()
  add_custom_target(${library}_data DEPENDS ${_outputs})
  add_dependencies(${library} ${library}_data)
endfunction()

# Models read by outside libraries are read by the import program beside the programs
# (quorvane-import), which only qv_import_model starts. qv_import_candidate(<program>) marks
# a program, and qv_import_dependencies(), called once after every folder, makes the import
# program a dependency of each marked program that links qv_import_model or depends on a
# program that does: a sanitizer build of a list of programs that never read a model then
# builds neither the importer nor its model loaders.
function(qv_import_candidate program)
  set_property(GLOBAL APPEND PROPERTY QV_IMPORT_CANDIDATES ${program})
endfunction()

function(qv_import_dependencies)
  if(NOT TARGET quorvane-import OR NOT TARGET qv_import_model)
    return()
  endif()
  get_property(_programs GLOBAL PROPERTY QV_IMPORT_CANDIDATES)
  # Every target the programs reach, with the targets it links or depends on.
  set(_all)
  set(_queue ${_programs})
  while(_queue)
    list(POP_FRONT _queue _t)
    if(DEFINED _qv_direct_${_t})
      continue()
    endif()
    set(_direct)
    get_target_property(_type ${_t} TYPE)
    set(_props INTERFACE_LINK_LIBRARIES MANUALLY_ADDED_DEPENDENCIES)
    if(NOT _type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND _props LINK_LIBRARIES)
    endif()
    foreach(_prop IN LISTS _props)
      get_target_property(_items ${_t} ${_prop})
      foreach(_item IN LISTS _items)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" _item "${_item}")
        string(REGEX REPLACE "^\\$<LINK_LIBRARY:[A-Z_]+,(.*)>$" "\\1" _item "${_item}")
        if(TARGET "${_item}")
          get_target_property(_imported ${_item} IMPORTED)
          if(NOT _imported)
            list(APPEND _direct ${_item})
          endif()
        endif()
      endforeach()
    endforeach()
    set(_qv_direct_${_t} "${_direct}")
    list(APPEND _all ${_t})
    list(APPEND _queue ${_direct})
  endwhile()
  # Those that reach qv_import_model, marked until nothing changes (links may form cycles).
  set(_qv_reach_qv_import_model ON)
  set(_changed ON)
  while(_changed)
    set(_changed OFF)
    foreach(_t IN LISTS _all)
      if(NOT _qv_reach_${_t})
        foreach(_d IN LISTS _qv_direct_${_t})
          if(_qv_reach_${_d})
            set(_qv_reach_${_t} ON)
            set(_changed ON)
            break()
          endif()
        endforeach()
      endif()
    endforeach()
  endwhile()
  foreach(_program IN LISTS _programs)
    if(_qv_reach_${_program})
      add_dependencies(${_program} quorvane-import)
    endif()
  endforeach()
endfunction()

# Executables that load BoringSSL export our allocation hooks so that the weak
# references inside libcrypto resolve to them.
function(qv_export_tls_hooks target)
  target_link_libraries(${target} PRIVATE qv_tls_hooks)
  target_link_options(${target} PRIVATE
    "LINKER:--export-dynamic-symbol=OPENSSL_memory_alloc"
    "LINKER:--export-dynamic-symbol=OPENSSL_memory_free"
    "LINKER:--export-dynamic-symbol=OPENSSL_memory_get_size")
endfunction()

# Test sources are compiled at -Og in an optimised build: most of a test program's run
# time is in the libraries it links (still -O2), and a test file's compile is mostly code
# generation for its assertions, which -Og does a quarter to a third faster than -O1 (and
# -O1 than -O2 by a fifth to a third) while still inlining the small accessors the test
# loops call. -O0 (its precompiled header built at -O0 too) cut the whole CI build's CPU by
# 7 % (2,858 to 2,654 s user+sys) but made the programs slower than that saves:
# the terrain voxel, HTML and two audio programs took 155 s of CPU against 104 s at -Og.
# QV_TEST_OPT="" keeps the build type's level.
set(QV_TEST_OPT "-Og" CACHE STRING "Optimisation flag for test sources in Release builds")
set(_qv_test_opt "$<$<AND:$<CONFIG:Release>,$<BOOL:${QV_TEST_OPT}>>:${QV_TEST_OPT}>")

# GCC collects its own heap whenever it grows past ggc-min-heapsize (128 MB here by default),
# several times over in a large test unit, which peaks at about 600 MB. With the floor at
# QV_TEST_GCC_HEAP kilobytes no test unit collects: the large units take about 8 % less CPU
# for about 100 MB more memory each; the small ones never reached the default floor. The
# collection does not change the code made. 0 keeps GCC's default. QV_LIB_GCC_HEAP is the
# same for the library units, which peak at about 480 MB (610 MB without collecting).
set(QV_TEST_GCC_HEAP 1048576 CACHE STRING "GCC's garbage collection floor for test units, in kB (0: GCC's own)")
set(QV_LIB_GCC_HEAP 1048576 CACHE STRING "GCC's garbage collection floor for library units, in kB (0: GCC's own)")
foreach(_kind test lib)
  string(TOUPPER ${_kind} _upper)
  set(_qv_${_kind}_gc)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND QV_${_upper}_GCC_HEAP GREATER 0)
    set(_qv_${_kind}_gc "$<$<COMPILE_LANGUAGE:CXX>:--param=ggc-min-heapsize=${QV_${_upper}_GCC_HEAP}>")
  endif()
endforeach()

# Test programs are unity builds: their files compiled a few to a translation unit, so the
# project headers each file includes are parsed once per batch instead of once per file.
# A file whose namespace-scope names would meet another file's of its program is compiled
# alone: tests/unity-skip.txt, checked by tools/check-unity.py. QV_TEST_UNITY=OFF compiles
# every test file alone.
option(QV_TEST_UNITY "Compile the test programs as unity builds" ON)
set(QV_TEST_UNITY_BATCH 8 CACHE STRING "Test files per unity translation unit")
qv_read_path_list("${CMAKE_SOURCE_DIR}/tests/unity-skip.txt" _qv_unity_skip)

# Under ThreadSanitizer a program listed in tests/tsan-filters.txt runs only the cases its
# line names (those that start or meet threads): the rest are checked by the plain run and
# cost CI minutes under the sanitizer. QV_TSAN_FILTERS=OFF runs every case.
option(QV_TSAN_FILTERS "Under ThreadSanitizer, run only the cases tests/tsan-filters.txt names" ON)
set(_qv_tsan_filters_file "${CMAKE_SOURCE_DIR}/tests/tsan-filters.txt")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_qv_tsan_filters_file}")
set(_qv_tsan_filter_names)
if(QV_SANITIZE_THREAD AND QV_TSAN_FILTERS)
  file(STRINGS "${_qv_tsan_filters_file}" _lines REGEX "^[^#]")
  foreach(_line IN LISTS _lines)
    string(STRIP "${_line}" _line)
    if(_line MATCHES "^([A-Za-z0-9_]+)[ \t]+([^ \t]+)$")
      set(_qv_tsan_filter_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
      list(APPEND _qv_tsan_filter_names ${CMAKE_MATCH_1})
    elseif(NOT _line STREQUAL "")
      message(FATAL_ERROR "tests/tsan-filters.txt: not 'program filter': ${_line}")
    endif()
  endforeach()
endif()

# qv_test_pch(<target> [OPT]): the GoogleTest header, precompiled once in <target> and
# reused by every test program, instead of parsed again in each of the 600 test files.
# The precompiled copy must be built with the programs' own flags: GCC 12 crashed compiling
# -O2 test files against a header precompiled at -O1, so FULL_OPT programs have their own.
# With QV_STD_PCH it holds the libraries' standard headers too, which the project headers
# a test includes reach; GoogleTest's own cover only part of them (a header of GoogleTest
# alone made nine sampled test units take a fifth more CPU, 25.3 s against 20.5 s).
function(qv_test_pch target)
  set(_std)
  if(QV_STD_PCH)
    set(_std ${QV_STD_PCH_HEADERS})
  endif()
  qv_pch_owner(${target} qv_test_pch HEADERS <gtest/gtest.h> ${_std} LINK GTest::gtest OPTIONS ${ARGN})
endfunction()

# ccache passes over every compile that uses a precompiled header unless its sloppiness
# allows one; with it, the header and the test files are cache hits across build folders.
function(qv_pch_launcher target)
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache$")
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros;${CMAKE_CXX_COMPILER_LAUNCHER}")
  endif()
endfunction()

# qv_test_support(<name> SOURCES ... [LIBS ...] [DEFINITIONS ...]): helper files that several
# test programs share, compiled once into an object library the programs name in LIBS instead
# of once in each of them, with the flags and the GoogleTest header of the programs' own files.
function(qv_test_support name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;DEFINITIONS" ${ARGN})
  add_library(${name} OBJECT ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PUBLIC ${A_LIBS} GTest::gtest)
  target_compile_definitions(${name} PRIVATE ${A_DEFINITIONS})
  if(NOT TARGET qv_test_pch)
    qv_test_pch(qv_test_pch ${_qv_test_opt} ${_qv_test_gc})
  endif()
  target_compile_options(${name} PRIVATE ${_qv_test_opt} ${_qv_test_gc})
  target_precompile_headers(${name} REUSE_FROM qv_test_pch)
  qv_pch_launcher(${name})
endfunction()

# qv_test(<name> [OWN_DISPLAY] [FULL_OPT] SOURCES ... [FULL_OPT_SOURCES ...] [LIBS ...]
#         [TIMEOUT s] [LABELS ...] [SHARDS n] [COST s])
# One GoogleTest program per library, registered with CTest as one test. FULL_OPT keeps
# the build type's optimisation for a program whose run time is in code its own files
# compile (header templates, naive models), which QV_TEST_OPT makes measurably slower;
# FULL_OPT_SOURCES keeps it for those files only, the program's others at QV_TEST_OPT. SHARDS n
# registers a long program whose cases share nothing as n tests NAME.1 .. NAME.n, each
# running every n-th case (GoogleTest's sharding), so no one of them holds the suite's end
# and each stays inside its time limit on a small machine. COST s is the measured seconds
# of one run (of each shard): CTest starts the costliest tests first, and without it a fresh
# clone, which has no cost data of its own yet, may start a long program last.
option(QV_TEST_FULL_OPT "FULL_OPT test files keep the build type's optimisation (OFF: QV_TEST_OPT for all)" ON)
# The plain suite runs every program twice, shuffled, for what one case leaves to the next
# (but those of tests/one-pass.txt); a sanitizer build runs each once (its checks are about
# memory and threads, and a second pass there doubled CI's sanitizer part for the same cases).
if(QV_SANITIZE OR QV_SANITIZE_THREAD)
  set(_qv_repeat_default 1)
else()
  set(_qv_repeat_default 2)
endif()
set(QV_TEST_REPEAT ${_qv_repeat_default} CACHE STRING "Times CTest runs each test program's cases (--gtest_repeat)")
# Programs whose second pass costs seconds of CPU run one shuffled pass (tests/one-pass.txt).
qv_read_list("${CMAKE_SOURCE_DIR}/tests/one-pass.txt" _qv_one_pass_names)
# _qv_tsan_sources(<out> <filter> <sources>...): of a program that runs only the cases a
# positive filter names, the sources that define a named case or no case at all: the others
# would be compiled under the sanitizer for cases that never run.
function(_qv_tsan_sources out filter)
  string(REPLACE ":" ";" _patterns "${filter}")
  # Suite.Case names one case; a wildcard in the case takes every case of the suite.
  set(_names)
  foreach(_pattern IN LISTS _patterns)
    if(NOT _pattern MATCHES "^([^.]*/)?[A-Za-z0-9_]+\\..+$")
      set(${out} ${ARGN} PARENT_SCOPE)  # a form not read here: every source stays
      return()
    endif()
    string(REGEX REPLACE "^([^.]*/)?([A-Za-z0-9_]+)\\.(.*)$" "\\2;\\3" _parts "${_pattern}")
    list(GET _parts 0 _suite)
    list(GET _parts 1 _case)
    string(REGEX REPLACE "/.*$" "" _case "${_case}")  # a parameterised case's index
    if(_case MATCHES "[*?]")
      set(_case "[A-Za-z0-9_]+")
    endif()
    list(APPEND _names "${_suite}[ \t\n]*,[ \t\n]*${_case}[ \t\n]*\\)")
  endforeach()
  list(JOIN _names "|" _alternatives)
  set(_kept)
  foreach(_src IN LISTS ARGN)
    get_filename_component(_abs "${_src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(READ "${_abs}" _text)
    if(NOT _text MATCHES "(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\(" OR
       _text MATCHES "(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\([ \t\n]*(${_alternatives})")
      list(APPEND _kept "${_src}")
    endif()
  endforeach()
  set(${out} ${_kept} PARENT_SCOPE)
endfunction()

function(qv_test name)
  cmake_parse_arguments(A "OWN_DISPLAY;FULL_OPT" "TIMEOUT;SHARDS;COST;REPEAT" "SOURCES;FULL_OPT_SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT QV_TEST_FULL_OPT)
    set(A_FULL_OPT OFF)
    list(APPEND A_SOURCES ${A_FULL_OPT_SOURCES})
    set(A_FULL_OPT_SOURCES)
  endif()
  if(name IN_LIST _qv_tsan_filter_names AND NOT _qv_tsan_filter_${name} MATCHES "^-")
    _qv_tsan_sources(A_SOURCES "${_qv_tsan_filter_${name}}" ${A_SOURCES})
    _qv_tsan_sources(A_FULL_OPT_SOURCES "${_qv_tsan_filter_${name}}" ${A_FULL_OPT_SOURCES})
  endif()
  add_executable(${name} ${A_SOURCES})
  qv_import_candidate(${name})
  set(_targets ${name})
  set(_full_opt_target)
  if(A_FULL_OPT)
    set(_full_opt_target ${name})
  elseif(A_FULL_OPT_SOURCES)
    # An object library of the program's: CMake links its objects before the program's
    # own, and the linker keeps the first copy of an inline function both compile, the
    # optimised one.
    set(_full_opt_target ${name}_full_opt)
    add_library(${_full_opt_target} OBJECT ${A_FULL_OPT_SOURCES})
    target_include_directories(${_full_opt_target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(${_full_opt_target} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock)
    # Definitions the caller adds to the program after this call reach these files too.
    target_compile_definitions(${_full_opt_target} PRIVATE $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
    target_link_libraries(${name} PRIVATE ${_full_opt_target})
    list(APPEND _targets ${_full_opt_target})
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(_full_opt_target)
    if(NOT TARGET qv_test_pch_full)
      qv_test_pch(qv_test_pch_full ${_qv_test_gc})
    endif()
    target_compile_options(${_full_opt_target} PRIVATE ${_qv_test_gc})
    target_precompile_headers(${_full_opt_target} REUSE_FROM qv_test_pch_full)
  endif()
  if(NOT A_FULL_OPT)
    if(NOT TARGET qv_test_pch)
      qv_test_pch(qv_test_pch ${_qv_test_opt} ${_qv_test_gc})
    endif()
    target_compile_options(${name} PRIVATE ${_qv_test_opt} ${_qv_test_gc})
    target_precompile_headers(${name} REUSE_FROM qv_test_pch)
  endif()
  foreach(_target IN LISTS _targets)
    qv_pch_launcher(${_target})
  endforeach()
  if(QV_TEST_UNITY)
    set_target_properties(${_targets} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
      UNITY_BUILD_BATCH_SIZE ${QV_TEST_UNITY_BATCH})
    foreach(_src IN LISTS A_SOURCES A_FULL_OPT_SOURCES)
      get_filename_component(_abs "${_src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      if(_abs IN_LIST _qv_unity_skip)
        set_source_files_properties("${_src}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
  # OWN_DISPLAY: a program that drives the real pointer or keyboard, or counts the frames an
  # idle host draws, gets an X server of its own: on the suite's shared one other programs'
  # windows come and go over its window, and each expose asks for a frame.
  set(launcher)
  if(A_OWN_DISPLAY)
    set(launcher bash ${CMAKE_SOURCE_DIR}/tools/with-xvfb.sh)
  endif()
  if(name IN_LIST _qv_tsan_filter_names)
    list(APPEND launcher bash ${CMAKE_SOURCE_DIR}/tools/gtest-filtered.sh "${_qv_tsan_filter_${name}}")
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  # Twice (QV_TEST_REPEAT) in a shuffled order: a test that leans on what an earlier test or
  # run left in the process fails here rather than only when the order changes. REPEAT 1 is
  # for a program whose every case runs its subject as a child process of its own, where a
  # second pass finds nothing the first left behind; tests/one-pass.txt names the programs
  # whose second pass costs more CPU than the suite can spend on two cores.
  set(_repeat ${QV_TEST_REPEAT})
  if(name IN_LIST _qv_one_pass_names)
    set(A_REPEAT 1)
  endif()
  if(A_REPEAT AND A_REPEAT LESS QV_TEST_REPEAT)
    set(_repeat ${A_REPEAT})
  endif()
  # A further CTest entry of the program (another environment) takes the same passes:
  # --gtest_repeat=$<TARGET_PROPERTY:NAME,QV_TEST_REPEAT>.
  set_target_properties(${name} PROPERTIES QV_TEST_REPEAT ${_repeat})
  set(tests ${name})
  if(A_SHARDS GREATER 1)
    set(tests)
    foreach(i RANGE 1 ${A_SHARDS})
      math(EXPR index "${i} - 1")
      list(APPEND tests ${name}.${i})
      add_test(NAME ${name}.${i} COMMAND ${launcher} $<TARGET_FILE:${name}> --gtest_repeat=${_repeat} --gtest_shuffle)
      set_tests_properties(${name}.${i} PROPERTIES
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${A_SHARDS};GTEST_SHARD_INDEX=${index}")
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${launcher} $<TARGET_FILE:${name}> --gtest_repeat=${_repeat} --gtest_shuffle)
  endif()
  set_tests_properties(${tests} PROPERTIES TIMEOUT ${A_TIMEOUT})
  # The suite never plays to the desktop's speakers: the engines it boots get the null
  # device, and the output-device tests name their own private server.
  set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT "QUORVANE_AUDIO_BACKEND=null")
  if(A_COST)
    set_tests_properties(${tests} PROPERTIES COST ${A_COST})
  endif()
  if(A_LABELS)
    set_tests_properties(${tests} PROPERTIES LABELS "${A_LABELS}")
  endif()
endfunction()

# qv_bench(<name> SOURCES ... [LIBS ...]): a Google Benchmark program, built, not run by CTest.
# With QV_BENCH_SYNTAX_ONLY (CI) its sources are only checked with -fsyntax-only, as an
# object library nothing links, so the programs cannot rot without costing CI their
# optimised compile and link. The checks share one precompiled Google Benchmark header,
# which every benchmark file includes anyway, and the libraries' standard headers (which
# BENCH=full programs are compiled with too); parsing them was most of a check.
function(qv_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(TARGET benchmark::benchmark)
    if(QV_BENCH_SYNTAX_ONLY)
      if(NOT TARGET qv_bench_pch)
        set(_std)
        if(QV_STD_PCH)
          set(_std ${QV_STD_PCH_HEADERS})
        endif()
        qv_pch_owner(qv_bench_pch qv_bench_pch HEADERS <benchmark/benchmark.h> ${_std}
                     LINK benchmark::benchmark)
      endif()
      add_library(${name} OBJECT ${A_SOURCES})
      qv_bench_syntax_target(${name})
      set_property(GLOBAL APPEND PROPERTY QV_BENCH_SYNTAX_TARGETS ${name})
    else()
      add_executable(${name} ${A_SOURCES})
      qv_import_candidate(${name})
      # The checks' standard headers, so that both builds accept the same files.
      qv_lib_pch(${name})
    endif()
    target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark benchmark::benchmark_main)
  endif()
endfunction()

# The settings of a benchmark syntax check: the shared precompiled header, -fsyntax-only.
function(qv_bench_syntax_target target)
  target_precompile_headers(${target} REUSE_FROM qv_bench_pch)
  set_target_properties(${target} PROPERTIES
    CXX_COMPILER_LAUNCHER "bash;${CMAKE_SOURCE_DIR}/tools/syntax-only.sh")
endfunction()

# qv_bench_syntax_batches(): called once after every qv_bench. A syntax check costs
# mostly the headers it parses, which benchmark files of one subsystem share, so the checks
# are batched: files whose programs add the same definitions, options and include folders
# of their own are checked QV_BENCH_SYNTAX_BATCH at a time in one unity translation unit
# (qv_bench_syntax_<n>, linking what all of them link), packed by tools/check-unity.py
# --pack so that no two files of a batch define a name alike or use another's file-local
# name or macro; a change to a benchmark file configures again, so the packing follows it.
# Each file is still compiled against every header it includes; what a batch may hide is
# an include a file forgot that an earlier file of its batch made, which the full
# benchmark build (QV_BENCH_SYNTAX_ONLY=OFF) still catches. Without python3 or ctags, or
# with QV_BENCH_SYNTAX_BATCH 1, every program is checked on its own.
set(QV_BENCH_SYNTAX_BATCH 16 CACHE STRING "Benchmark files per syntax-check translation unit")
function(qv_bench_syntax_batches)
  get_property(_targets GLOBAL PROPERTY QV_BENCH_SYNTAX_TARGETS)
  find_package(Python3 COMPONENTS Interpreter QUIET)
  find_program(QV_CTAGS NAMES ctags-universal ctags)
  if(NOT QV_BENCH_SYNTAX_BATCH GREATER 1 OR NOT _targets)
    return()
  endif()
  if(NOT Python3_Interpreter_FOUND OR NOT QV_CTAGS)
    message(STATUS "python3 or universal-ctags was not found: each benchmark program is syntax-checked on its own")
    return()
  endif()
  # Group the files by what their programs add to every compile.
  set(_keys)
  foreach(_t IN LISTS _targets)
    get_target_property(_dir ${_t} SOURCE_DIR)
    get_target_property(_srcs ${_t} SOURCES)
    set(_key)
    foreach(_prop COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES)
      get_target_property(_v ${_t} ${_prop})
      string(APPEND _key "${_prop}=${_v}|")
    endforeach()
    string(MD5 _key "${_key}")
    # A package found in the program's own folder is not seen here: such a program keeps
    # its own check.
    get_target_property(_v ${_t} LINK_LIBRARIES)
    foreach(_lib IN LISTS _v)
      if(NOT TARGET "${_lib}" AND _lib MATCHES "::|^\\$<")
        set(_key alone)
      endif()
    endforeach()
    set(_qv_key_${_t} ${_key})
    set(_kept)
    foreach(_src IN LISTS _srcs)
      get_filename_component(_abs "${_src}" ABSOLUTE BASE_DIR "${_dir}")
      get_source_file_property(_defs "${_src}" TARGET_DIRECTORY ${_t} COMPILE_DEFINITIONS)
      get_source_file_property(_opts "${_src}" TARGET_DIRECTORY ${_t} COMPILE_OPTIONS)
      if(_abs MATCHES "\\.(cpp|cc|cxx)$" AND NOT _defs AND NOT _opts AND NOT _key STREQUAL "alone")
        set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_abs}")
        list(APPEND _qv_files_${_key} "${_abs}")
        list(APPEND _qv_owners_${_key} ${_t})
        if(NOT _key IN_LIST _keys)
          list(APPEND _keys ${_key})
          set(_qv_model_${_key} ${_t})
        endif()
      endif()
      # A file leaves its program's own check only when a batch takes it.
      list(APPEND _kept "${_src}")
    endforeach()
    set(_qv_kept_${_t} "${_kept}")
  endforeach()
  set(_n 0)
  foreach(_key IN LISTS _keys)
    list(REMOVE_DUPLICATES _qv_files_${_key})
    execute_process(COMMAND ${Python3_EXECUTABLE} "${CMAKE_SOURCE_DIR}/tools/check-unity.py"
                            --pack ${QV_BENCH_SYNTAX_BATCH} ${_qv_files_${_key}}
                    OUTPUT_VARIABLE _out RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "tools/check-unity.py --pack failed (${_rc}): the benchmark syntax batches cannot be made")
    endif()
    # One batch a line, '|' between files.
    string(REPLACE ";" "" _out "${_out}")
    string(REPLACE "\n" ";" _lines "${_out}")
    foreach(_line IN LISTS _lines)
      string(REPLACE "|" ";" _batch "${_line}")
      list(LENGTH _batch _size)
      if(_size LESS 2)
        continue()
      endif()
      set(_name qv_bench_syntax_${_n})
      math(EXPR _n "${_n} + 1")
      add_library(${_name} OBJECT ${_batch})
      set(_model ${_qv_model_${_key}})
      foreach(_prop COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES)
        get_target_property(_v ${_model} ${_prop})
        if(_v)
          set_property(TARGET ${_name} PROPERTY ${_prop} "${_v}")
        endif()
      endforeach()
      set(_libs)
      set(_deps)
      foreach(_t IN LISTS _targets)
        if(NOT _qv_key_${_t} STREQUAL _key)
          continue()
        endif()
        get_target_property(_dir ${_t} SOURCE_DIR)
        get_target_property(_srcs ${_t} SOURCES)
        set(_hit OFF)
        foreach(_src IN LISTS _srcs)
          get_filename_component(_abs "${_src}" ABSOLUTE BASE_DIR "${_dir}")
          if(_abs IN_LIST _batch)
            set(_hit ON)
            list(REMOVE_ITEM _qv_kept_${_t} "${_src}")
          endif()
        endforeach()
        if(_hit)
          get_target_property(_v ${_t} LINK_LIBRARIES)
          list(APPEND _libs ${_v})
          get_target_property(_v ${_t} MANUALLY_ADDED_DEPENDENCIES)
          if(_v)
            list(APPEND _deps ${_v})
          endif()
        endif()
      endforeach()
      list(REMOVE_DUPLICATES _libs)
      target_link_libraries(${_name} PRIVATE ${_libs})
      if(_deps)
        list(REMOVE_DUPLICATES _deps)
        add_dependencies(${_name} ${_deps})
      endif()
      set_target_properties(${_name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
        UNITY_BUILD_BATCH_SIZE 0)
      qv_bench_syntax_target(${_name})
    endforeach()
  endforeach()
  # A program whose files all went into batches keeps a header, which compiles nothing.
  set(_empty "${CMAKE_BINARY_DIR}/qv_bench_batched.h")
  if(NOT EXISTS "${_empty}")
    file(WRITE "${_empty}" "// Stands for the files of a benchmark program checked in qv_bench_syntax_<n>.\n")
  endif()
  foreach(_t IN LISTS _targets)
    if(NOT _qv_kept_${_t})
      set(_qv_kept_${_t} "${_empty}")
    endif()
    set_property(TARGET ${_t} PROPERTY SOURCES "${_qv_kept_${_t}}")
  endforeach()
endfunction()

# BoringSSL from Debian's android-libboringssl-dev.
if(NOT TARGET qv::boringssl)
  add_library(qv::boringssl INTERFACE IMPORTED GLOBAL)
  target_include_directories(qv::boringssl SYSTEM INTERFACE /usr/include/android)
  target_link_libraries(qv::boringssl INTERFACE
    /usr/lib/x86_64-linux-gnu/android/libssl.so
    /usr/lib/x86_64-linux-gnu/android/libcrypto.so)
  target_link_options(qv::boringssl INTERFACE "LINKER:-rpath,/usr/lib/x86_64-linux-gnu/android")
endif()

# qv_fuzz(<name> SOURCES ... [LIBS ...]): a libFuzzer target, built only in a clang build
# configured with -DQV_FUZZ=ON (see tools/fuzz.sh); AddressSanitizer and
# UndefinedBehaviorSanitizer are on there. Its seed corpus is seeds/<name>/ beside it.
function(qv_fuzz name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(QV_FUZZ)
    add_executable(${name} ${A_SOURCES})
    qv_import_candidate(${name})
    target_link_libraries(${name} PRIVATE ${A_LIBS})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    qv_lib_pch(${name})
  endif()
endfunction()
