file(REMOVE_RECURSE
  "CMakeFiles/quorvel_tests.dir/tests/fake/fake_machine.cpp.o"
  "CMakeFiles/quorvel_tests.dir/tests/fake/fake_machine.cpp.o.d"
  "quorvel_tests"
  "quorvel_tests.pdb"
  "quorvel_tests[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/quorvel_tests.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
