file(REMOVE_RECURSE
  "CMakeFiles/quorv14.dir/door/main.cpp.o"
  "CMakeFiles/quorv14.dir/door/main.cpp.o.d"
  "quorv14"
  "quorv14.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/quorv14.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
