# folivox_area(NAME SOURCES ... [DEPS ...])
# One static library per shell area, named folivox_<NAME>, with src/ on the
# include path so that areas include each other as "area/header.h".
function(folivox_area name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(folivox_${name} STATIC ${ARG_SOURCES})
  target_include_directories(folivox_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(folivox_${name} PUBLIC ${ARG_DEPS})
endfunction()

# folivox_test(AREA SOURCES ... [DEPS ...])
# A GoogleTest executable for one area; every test case becomes a CTest test
# labelled with the area.
function(folivox_test area)
  if(NOT FOLIVOX_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(target test_${area})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests")
  gtest_discover_tests(${target}
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    PROPERTIES LABELS "${area}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# folivox_bench(NAME SOURCES ... [DEPS ...])
function(folivox_bench name)
  if(NOT FOLIVOX_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_include_directories(bench_${name} PRIVATE "${PROJECT_SOURCE_DIR}/bench")
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bench")
endfunction()
