
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/door/banner.cpp" "CMakeFiles/quorvel_door.dir/door/banner.cpp.o" "gcc" "CMakeFiles/quorvel_door.dir/door/banner.cpp.o.d"
  "/work/main/door/caller_stats.cpp" "CMakeFiles/quorvel_door.dir/door/caller_stats.cpp.o" "gcc" "CMakeFiles/quorvel_door.dir/door/caller_stats.cpp.o.d"
  "/work/main/door/command_line.cpp" "CMakeFiles/quorvel_door.dir/door/command_line.cpp.o" "gcc" "CMakeFiles/quorvel_door.dir/door/command_line.cpp.o.d"
  "/work/main/door/door.cpp" "CMakeFiles/quorvel_door.dir/door/door.cpp.o" "gcc" "CMakeFiles/quorvel_door.dir/door/door.cpp.o.d"
  "/work/main/door/drop_file.cpp" "CMakeFiles/quorvel_door.dir/door/drop_file.cpp.o" "gcc" "CMakeFiles/quorvel_door.dir/door/drop_file.cpp.o.d"
  "/work/main/door/ratio_table.cpp" "CMakeFiles/quorvel_door.dir/door/ratio_table.cpp.o" "gcc" "CMakeFiles/quorvel_door.dir/door/ratio_table.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/main/build-numbers/CMakeFiles/quorvel_runtime.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
