
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/runtime/arithmetic.cpp" "CMakeFiles/quorvel_runtime.dir/runtime/arithmetic.cpp.o" "gcc" "CMakeFiles/quorvel_runtime.dir/runtime/arithmetic.cpp.o.d"
  "/work/main/runtime/command_shell.cpp" "CMakeFiles/quorvel_runtime.dir/runtime/command_shell.cpp.o" "gcc" "CMakeFiles/quorvel_runtime.dir/runtime/command_shell.cpp.o.d"
  "/work/main/runtime/console.cpp" "CMakeFiles/quorvel_runtime.dir/runtime/console.cpp.o" "gcc" "CMakeFiles/quorvel_runtime.dir/runtime/console.cpp.o.d"
  "/work/main/runtime/file_control_block.cpp" "CMakeFiles/quorvel_runtime.dir/runtime/file_control_block.cpp.o" "gcc" "CMakeFiles/quorvel_runtime.dir/runtime/file_control_block.cpp.o.d"
  "/work/main/runtime/file_names.cpp" "CMakeFiles/quorvel_runtime.dir/runtime/file_names.cpp.o" "gcc" "CMakeFiles/quorvel_runtime.dir/runtime/file_names.cpp.o.d"
  "/work/main/runtime/host/command_interpreter.cpp" "CMakeFiles/quorvel_runtime.dir/runtime/host/command_interpreter.cpp.o" "gcc" "CMakeFiles/quorvel_runtime.dir/runtime/host/command_interpreter.cpp.o.d"
  "/work/main/runtime/host/cp437.cpp" "CMakeFiles/quorvel_runtime.dir/runtime/host/cp437.cpp.o" "gcc" "CMakeFiles/quorvel_runtime.dir/runtime/host/cp437.cpp.o.d"
  "/work/main/runtime/host/dos_names.cpp" "CMakeFiles/quorvel_runtime.dir/runtime/host/dos_names.cpp.o" "gcc" "CMakeFiles/quorvel_runtime.dir/runtime/host/dos_names.cpp.o.d"
  "/work/main/runtime/host/host_files.cpp" "CMakeFiles/quorvel_runtime.dir/runtime/host/host_files.cpp.o" "gcc" "CMakeFiles/quorvel_runtime.dir/runtime/host/host_files.cpp.o.d"
  "/work/main/runtime/host/linux_machine.cpp" "CMakeFiles/quorvel_runtime.dir/runtime/host/linux_machine.cpp.o" "gcc" "CMakeFiles/quorvel_runtime.dir/runtime/host/linux_machine.cpp.o.d"
  "/work/main/runtime/host/terminal.cpp" "CMakeFiles/quorvel_runtime.dir/runtime/host/terminal.cpp.o" "gcc" "CMakeFiles/quorvel_runtime.dir/runtime/host/terminal.cpp.o.d"
  "/work/main/runtime/messages.cpp" "CMakeFiles/quorvel_runtime.dir/runtime/messages.cpp.o" "gcc" "CMakeFiles/quorvel_runtime.dir/runtime/messages.cpp.o.d"
  "/work/main/runtime/number_format.cpp" "CMakeFiles/quorvel_runtime.dir/runtime/number_format.cpp.o" "gcc" "CMakeFiles/quorvel_runtime.dir/runtime/number_format.cpp.o.d"
  "/work/main/runtime/number_parse.cpp" "CMakeFiles/quorvel_runtime.dir/runtime/number_parse.cpp.o" "gcc" "CMakeFiles/quorvel_runtime.dir/runtime/number_parse.cpp.o.d"
  "/work/main/runtime/program.cpp" "CMakeFiles/quorvel_runtime.dir/runtime/program.cpp.o" "gcc" "CMakeFiles/quorvel_runtime.dir/runtime/program.cpp.o.d"
  "/work/main/runtime/run_time_error.cpp" "CMakeFiles/quorvel_runtime.dir/runtime/run_time_error.cpp.o" "gcc" "CMakeFiles/quorvel_runtime.dir/runtime/run_time_error.cpp.o.d"
  "/work/main/runtime/termination.cpp" "CMakeFiles/quorvel_runtime.dir/runtime/termination.cpp.o" "gcc" "CMakeFiles/quorvel_runtime.dir/runtime/termination.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
