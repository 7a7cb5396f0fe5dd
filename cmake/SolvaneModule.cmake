# A module is every .cpp under its folders: adding a file needs no CMake edit.
function(solvane_sources out)
  set(files)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
    list(APPEND files ${found})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# A GoogleTest executable for one module, registered test by test with CTest.
function(solvane_test name)
  cmake_parse_arguments(T "" "" "DIRS;LIBS;EXCLUDE" ${ARGN})
  solvane_sources(srcs ${T_DIRS})
  foreach(skip IN LISTS T_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "^${skip}/")
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE solvane_testsupport ${T_LIBS} GTest::gtest GTest::gmock)
  # The tests' own code at -O1 in optimised builds (the code under test keeps its -O2): GoogleTest's
  # expanded assertions compile a third faster so, and the pixel work a test does is the engine's.
  # And without line tables there (-g0; the code under test keeps its -g1): a failed assertion names
  # its file and line itself, a crash's stack still names the test's functions, and the test programs
  # compile about a tenth faster.
  # Under the sanitizers at -O0 (the code under test keeps the build's -O1): it compiles a third
  # faster again, and a fault the test itself makes is not optimised away before the sanitizer sees it.
  if(SOLVANE_SANITIZE)
    target_compile_options(${name} PRIVATE -O0)
  else()
    target_compile_options(${name} PRIVATE "$<$<CONFIG:RelWithDebInfo,Release>:-O1;-g0>")
  endif()
  # Test data and resources come from the test main (tests/common/TestMain.cpp). Each test is labelled
  # with its executable's name, so that a run can take one module's tests (ctest -L).
  # One process per GoogleTest suite (cmake/GTestSuites.cmake), not per test: a test program costs 0.15
  # to 0.3 CPU s to start (the loader mapping and relocating it and its libraries, Qt's among them;
  # under the sanitizers about 0.4 more, their runtime registering every global), paid by each of some
  # 1,700 tests. The core framework's 380 tests took 94 CPU s as 380 processes, 7 as one. The list is
  # asked of the executable when ctest starts, so a test added needs no new configure.
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
       "set(SUITES_PROGRAM \"$<TARGET_FILE:${name}>\")\nset(SUITES_LABEL ${name})
set(SUITES_DIR \"${CMAKE_CURRENT_BINARY_DIR}\")\ninclude(\"${CMAKE_SOURCE_DIR}/cmake/GTestSuites.cmake\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# Every target made in a folder and the folders under it.
function(solvane_targets_under dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    solvane_targets_under(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The target "tested": every target the tests build or run, that is every target but those made in the
# folders named (EXCEPT) and those named (EXCEPT_TARGETS): programs no test runs. scripts/test.sh builds it
# instead of everything.
function(solvane_tested_target)
  cmake_parse_arguments(T "" "" "EXCEPT;EXCEPT_TARGETS" ${ARGN})
  solvane_targets_under(${CMAKE_SOURCE_DIR} targets)
  add_custom_target(tested)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(excluded ${t} EXCLUDE_FROM_ALL)
    get_target_property(dir ${t} SOURCE_DIR)
    set(wanted TRUE)
    foreach(except IN LISTS T_EXCEPT)
      cmake_path(IS_PREFIX except "${dir}" NORMALIZE inside)
      if(inside)
        set(wanted FALSE)
      endif()
    endforeach()
    if(t IN_LIST T_EXCEPT_TARGETS)
      set(wanted FALSE)
    endif()
    if(wanted AND NOT excluded AND NOT type STREQUAL "INTERFACE_LIBRARY")
      add_dependencies(tested ${t})
    endif()
  endforeach()
endfunction()
