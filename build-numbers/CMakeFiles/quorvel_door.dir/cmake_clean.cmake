file(REMOVE_RECURSE
  "CMakeFiles/quorvel_door.dir/door/banner.cpp.o"
  "CMakeFiles/quorvel_door.dir/door/banner.cpp.o.d"
  "CMakeFiles/quorvel_door.dir/door/caller_stats.cpp.o"
  "CMakeFiles/quorvel_door.dir/door/caller_stats.cpp.o.d"
  "CMakeFiles/quorvel_door.dir/door/command_line.cpp.o"
  "CMakeFiles/quorvel_door.dir/door/command_line.cpp.o.d"
  "CMakeFiles/quorvel_door.dir/door/door.cpp.o"
  "CMakeFiles/quorvel_door.dir/door/door.cpp.o.d"
  "CMakeFiles/quorvel_door.dir/door/drop_file.cpp.o"
  "CMakeFiles/quorvel_door.dir/door/drop_file.cpp.o.d"
  "CMakeFiles/quorvel_door.dir/door/ratio_table.cpp.o"
  "CMakeFiles/quorvel_door.dir/door/ratio_table.cpp.o.d"
  "libquorvel_door.a"
  "libquorvel_door.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/quorvel_door.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
