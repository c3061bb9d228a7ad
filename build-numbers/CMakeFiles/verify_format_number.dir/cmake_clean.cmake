file(REMOVE_RECURSE
  "CMakeFiles/verify_format_number.dir/tests/tools/verify_format_number.cpp.o"
  "CMakeFiles/verify_format_number.dir/tests/tools/verify_format_number.cpp.o.d"
  "verify_format_number"
  "verify_format_number.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/verify_format_number.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
