# Registers a GoogleTest program with CTest one test suite at a time (each suite in one process), run by
# ctest when it starts (the test directory's TEST_INCLUDE_FILES; see solvane_test in SolvaneModule.cmake).
# Inputs: SUITES_PROGRAM, SUITES_LABEL, SUITES_DIR.
# A suite runs its tests in order in one process. A failed test is named in the output by GoogleTest, a
# sanitizer's report by the test it interrupted (the last "[ RUN      ]" line before it), and a test that
# skipped by its "[  SKIPPED ]" line (scripts/sanitize.sh lists them).
execute_process(COMMAND "${SUITES_PROGRAM}" --gtest_list_tests WORKING_DIRECTORY "${SUITES_DIR}"
                OUTPUT_VARIABLE listed ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  # Shown as a failed test rather than lost: a program that cannot list its tests runs none of them.
  add_test("${SUITES_LABEL}.ListsItsTests" "${SUITES_PROGRAM}" --gtest_list_tests)
  set_tests_properties("${SUITES_LABEL}.ListsItsTests" PROPERTIES LABELS "${SUITES_LABEL}"
                       WORKING_DIRECTORY "${SUITES_DIR}")
  return()
endif()
# A suite's line starts in the first column and ends its name with a dot ("Suite." or "Prefix/Suite/0.",
# maybe followed by "  # TypeParam = ..."); its tests' lines are indented.
string(REGEX MATCHALL "(^|\n)[A-Za-z_][A-Za-z0-9_/]*\\." suites "${listed}")
foreach(suite IN LISTS suites)
  string(STRIP "${suite}" suite)
  string(REGEX REPLACE "\\.$" "" suite "${suite}")
  add_test("${suite}" "${SUITES_PROGRAM}" "--gtest_filter=${suite}.*")
  set_tests_properties("${suite}" PROPERTIES LABELS "${SUITES_LABEL}" WORKING_DIRECTORY "${SUITES_DIR}")
endforeach()
