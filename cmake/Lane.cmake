# Helpers every module uses: one static library per module, its tests beside it.

include(${CMAKE_CURRENT_LIST_DIR}/Embed.cmake)

# lane_module(<name> SOURCES <files...> DEPS <targets...>)
function(lane_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${M_DEPS})
endfunction()

# lane_test(<name> SOURCES <files...> DEPS <targets...> [DEFINITIONS <NAME=value...>] [CONCURRENT])
# CONCURRENT tests (label "concurrent", else "unit") are also built and run under ThreadSanitizer
# (target concurrent_tests).
function(lane_test name)
  if(NOT LANE_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "CONCURRENT" "" "SOURCES;DEPS;DEFINITIONS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest_main GTest::gmock)
  if(T_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
  endif()
  set(labels unit)
  if(T_CONCURRENT)
    set(labels concurrent)
    if(NOT TARGET concurrent_tests)
      add_custom_target(concurrent_tests)
    endif()
    add_dependencies(concurrent_tests ${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${labels}")
endfunction()

# lane_fuzz(<name> SOURCES <target.cpp> DEPS <targets...>)
# A fuzz target defines LLVMFuzzerTestOneInput. Its inputs live in testdata/<name>/ beside it:
# corpus/ (seeds), crashes/ (inputs that once failed, kept as regressions) and <name>.dict.
# The main build links it with a replayer (core/base/fuzz_main.cpp) and CTest replays corpus/
# and crashes/ once each. With LANE_FUZZ it is linked with libFuzzer instead (clang only; see
# scripts/fuzz.sh and the "fuzz" preset) and CTest runs the same inputs with -runs=0.
option(LANE_FUZZ "Build the fuzz targets with libFuzzer (clang)" OFF)
if(LANE_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

function(lane_fuzz name)
  if(NOT LANE_TESTS)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;DEPS" ${ARGN})
  set(data ${CMAKE_CURRENT_SOURCE_DIR}/testdata/${name})
  if(NOT IS_DIRECTORY ${data}/corpus OR NOT IS_DIRECTORY ${data}/crashes OR NOT EXISTS ${data}/${name}.dict)
    message(FATAL_ERROR "fuzz target ${name} needs ${data}/corpus/, crashes/ and ${name}.dict")
  endif()
  add_executable(${name} ${F_SOURCES})
  if(LANE_FUZZ)
    target_link_libraries(${name} PRIVATE ${F_DEPS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_test(NAME ${name} COMMAND ${name} -runs=0 ${data}/corpus ${data}/crashes)
  else()
    target_link_libraries(${name} PRIVATE ${F_DEPS} base_fuzz_main)
    add_test(NAME ${name} COMMAND ${name} ${data}/corpus ${data}/crashes)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS fuzz)
endfunction()

# lane_bench(<name> SOURCES <files...> DEPS <targets...>)
function(lane_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_DEPS} benchmark::benchmark_main)
endfunction()
