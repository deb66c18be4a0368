# One static library per subsystem: every .cpp file of the folder and of its
# concern folders belongs to it, so adding a unit never means editing the build files.
# DEPS are engine libraries below this one (public: their headers are ours too);
# PRIVATE_DEPS are third-party libraries only this library's sources include.
function(cvn_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# One test program per subsystem, built from every test_*.cpp and support_*.cpp
# file of the folder and its concern folders. The ThreadSanitizer tree runs only
# the suites named ...Threads (scripts/tsan.sh), so there a program gets only
# the test files that hold such a suite: most of the test sources are never
# compiled twice. Those files are read when the tree is configured, and an
# edit of any test file configures it again. EXCLUDE names sub-folders whose
# tests make a program of their own. Every test runs in a process of its own,
# except the suites named in WHOLE_SUITES: each of those runs as one test, so
# the costly fixture its SetUpTestSuite builds (a hotel database made by its
# scripts) is built once for the suite rather than once for each of its tests.
function(cvn_add_tests name)
  cmake_parse_arguments(ARG "" "LABEL" "DEPS;EXCLUDE;WHOLE_SUITES" ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  file(GLOB_RECURSE _support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support_*.cpp)
  foreach(_excluded ${ARG_EXCLUDE})
    list(FILTER _sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${_excluded}/")
    list(FILTER _support EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${_excluded}/")
  endforeach()
  if(CVN_TSAN)
    set(_threaded "")
    foreach(_src ${_sources})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_src})
      file(STRINGS ${_src} _suites
           REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST)\\([ \t]*[A-Za-z0-9_]*Threads(DeathTest)?[ \t]*,")
      if(_suites)
        list(APPEND _threaded ${_src})
      endif()
    endforeach()
    set(_sources ${_threaded})
    # A subsystem with neither thread suites nor support sources has no
    # program in this tree (an executable needs a source).
    if(NOT _sources AND NOT _support)
      return()
    endif()
  endif()
  add_executable(${name} ${_sources} ${_support})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  # Tests that read fixtures of the repository (seed corpora, golden files) find them from here.
  target_compile_definitions(${name} PRIVATE CVN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set(_whole "")
  if(CVN_TSAN)
    set(ARG_WHOLE_SUITES "")
  endif()
  foreach(_suite ${ARG_WHOLE_SUITES})
    add_test(NAME ${_suite}.All COMMAND ${name} --gtest_filter=${_suite}.*)
    set_tests_properties(${_suite}.All PROPERTIES LABELS "${ARG_LABEL}")
    list(APPEND _whole ${_suite}.*)
  endforeach()
  set(_filter "*")
  if(_whole)
    list(JOIN _whole ":" _filter)
    set(_filter "-${_filter}")
  endif()
  gtest_discover_tests(${name}
    TEST_FILTER ${_filter}
    PROPERTIES LABELS ${ARG_LABEL}
    DISCOVERY_TIMEOUT 60)
endfunction()

# One benchmark program per source file bench_*.cpp in the folder, on the
# benchmark main of bench/support (ordinary benchmarks and side-by-side pairs).
function(cvn_add_benchmarks)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench_*.cpp)
  foreach(_src ${_sources})
    get_filename_component(_name ${_src} NAME_WE)
    add_executable(${_name} ${_src})
    target_link_libraries(${_name} PRIVATE ${ARG_DEPS} cvn_bench_main)
    target_include_directories(${_name} PRIVATE ${PROJECT_SOURCE_DIR})
  endforeach()
endfunction()

# One libFuzzer program fuzz_NAME (fuzz/CMakeLists.txt only) from the sources of
# the calling folder fuzz/NAME and the test-support sources named by SUPPORT
# (paths from the repository root), linked to the engine libraries of DEPS.
# MAX_LEN (default 4096) is the longest input scripts/fuzz.sh lets it try; it is
# written next to the program (build/fuzz/fuzz_NAME) as fuzz_NAME.max_len.
function(cvn_add_fuzzer name)
  cmake_parse_arguments(ARG "" "MAX_LEN" "DEPS;SUPPORT" ${ARGN})
  if(NOT ARG_MAX_LEN)
    set(ARG_MAX_LEN 4096)
  endif()
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(TRANSFORM ARG_SUPPORT PREPEND ${CVN_ROOT}/)
  add_executable(fuzz_${name} ${_sources} ${ARG_SUPPORT})
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS} -fsanitize=fuzzer)
  target_include_directories(fuzz_${name} PRIVATE ${CVN_ROOT})
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz_${name}.max_len "${ARG_MAX_LEN}\n")
endfunction()
