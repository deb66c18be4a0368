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
# file of the folder and its concern folders.
function(cvn_add_tests name)
  cmake_parse_arguments(ARG "" "LABEL" "DEPS" ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  file(GLOB_RECURSE _support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support_*.cpp)
  add_executable(${name} ${_sources} ${_support})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  # Tests that read fixtures of the repository (seed corpora, golden files) find them from here.
  target_compile_definitions(${name} PRIVATE CVN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name}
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
