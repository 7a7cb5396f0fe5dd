# Unity builds: each target's sources compiled in batches of sixteen, one translation unit per batch (CMake's
# UNITY_BUILD). A batch parses the standard library's, GoogleTest's and Qt's headers once instead of once a
# file: on sampled batches it takes about a third of the CPU time of its files compiled one by one, and that is
# most of what a build without a compiler cache (CI) costs. SOLVANE_UNITY=OFF compiles file by file.
#
# Files in a batch share one translation unit, so their file-local names (anonymous namespaces, statics) must
# differ within a target, or the batch fails to compile (a redefinition) or, worse for functions overloaded
# by accident, a call resolves to the other file's helper. The files below define a file-local name that
# another file of their target defines too (the names follow each); they are compiled on their own. A new
# helper should take a name its target does not use yet, rather than join this list.
set(SOLVANE_UNITY_SEPARATE
  engine/rova/codecs/Heif.cpp  # fillInfo, be32
)

# Keeps the files above out of their targets' batches (run after every target is defined, with SOLVANE_UNITY on or
# off) and writes the list the check scripts/unity_names.py reads (ctest scripts.UnityNames): each target's sources
# that go into batches, one "target<TAB>path" a line, in ${CMAKE_BINARY_DIR}/unity-sources.txt.
function(solvane_unity_separate)
  solvane_targets_under(${CMAKE_SOURCE_DIR} targets)
  set(listed "")
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(unity ${t} UNITY_BUILD)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY" OR (SOLVANE_UNITY AND NOT unity))
      continue()
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    get_target_property(sources ${t} SOURCES)
    foreach(src IN LISTS sources)
      if(src MATCHES "^\\$<" OR NOT src MATCHES "\\.(cpp|cc|cxx)$")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY "${dir}" NORMALIZE OUTPUT_VARIABLE abs)
      cmake_path(RELATIVE_PATH abs BASE_DIRECTORY "${CMAKE_SOURCE_DIR}" OUTPUT_VARIABLE rel)
      cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${abs}" generated)
      if(generated)
        continue()
      elseif(rel IN_LIST SOLVANE_UNITY_SEPARATE)
        if(SOLVANE_UNITY)
          set_source_files_properties(${abs} TARGET_DIRECTORY ${t} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      else()
        string(APPEND listed "${t}\t${abs}\n")
      endif()
    endforeach()
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/unity-sources.txt "${listed}")
endfunction()
