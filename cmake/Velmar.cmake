# Helpers shared by the folders' CMakeLists.

# Adds each listed folder that has a CMakeLists.txt.
function(velmar_add_folders)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# velmar_library(<name> [DEPS <targets>...])
# A static library of every .cpp in the calling folder (not its subfolders,
# and not a program's main.cpp).
# Headers are included from the project root: #include "foundation/data/kuid.h".
function(velmar_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT sources)
    # A folder that holds only headers so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY VELMAR_LIBRARIES ${name})
endfunction()

# velmar_tests(<folder-name> LIBS <targets>...)
# One GoogleTest program of every .cpp in the calling folder; its tests are
# registered with CTest one by one and run with tests/data as DATA_DIR.
function(velmar_tests name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  find_package(GTest REQUIRED)
  include(GoogleTest)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(exe test_${name})
  add_executable(${exe} ${sources})
  set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  # Every test file parses these; once per program saves about a seventh of
  # the test build.
  target_precompile_headers(${exe} PRIVATE <gtest/gtest.h> <string> <vector> <map> <memory>
                            <filesystem> <functional> <fstream> <sstream>)
  # The system interpreter when there is one: a version manager's shim in
  # PATH can cost most of a second per start.
  find_program(VELMAR_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(VELMAR_PYTHON python3)
  target_compile_definitions(${exe} PRIVATE
    VELMAR_PYTHON="${VELMAR_PYTHON}"
    VELMAR_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
    VELMAR_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    VELMAR_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/tests")
  gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# velmar_test_program(<name> <source> LIBS <targets>...)
# A helper program that tests start as a child process.
function(velmar_test_program name source)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${source})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()

# One program per bench_*.cpp (Google Benchmark) or fuzz_*.cpp (libFuzzer) in
# the calling folder, linked against every library of the project.
function(velmar_programs pattern kind)
  get_property(libs GLOBAL PROPERTY VELMAR_LIBRARIES)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${pattern})
  foreach(source IN LISTS sources)
    get_filename_component(name ${source} NAME_WE)
    add_executable(${name} ${source})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${kind})
    target_link_libraries(${name} PRIVATE ${libs})
    target_compile_definitions(${name} PRIVATE VELMAR_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
    if(kind STREQUAL "bench")
      target_link_libraries(${name} PRIVATE benchmark::benchmark benchmark::benchmark_main)
    else()
      target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    endif()
  endforeach()
endfunction()
