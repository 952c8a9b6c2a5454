# kivo_library(NAME DEPS...): one static library from every NAME/*.cpp that is not a test,
# a benchmark or a fuzz target; tests NAME/*_test.cpp form one test binary NAME-test.
function(kivo_library name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "(_test|_bench|_fuzz)\\.cpp$")
  if(NOT srcs)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARGN})
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARGN})

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    add_executable(${name}-test ${tests} ${PROJECT_SOURCE_DIR}/cmake/test_main.cpp)
    target_link_libraries(${name}-test PRIVATE ${name} GTest::gtest GTest::gmock)
    target_compile_definitions(${name}-test PRIVATE
      KIVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KIVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${name}-test DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} PROPERTIES TIMEOUT 600)
  endif()

  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
  if(benches AND KIVO_BENCHMARKS)
    find_package(benchmark QUIET)
    if(benchmark_FOUND)
      add_executable(${name}-bench ${benches})
      target_link_libraries(${name}-bench PRIVATE ${name} benchmark::benchmark_main)
    endif()
  endif()
endfunction()
