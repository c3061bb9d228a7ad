/*
 * Runs a program through a shell wrapper and collects its status, output and standard error.
 * Starting and finishing are separate steps, so a caller can act while the program runs; the
 * stderr path travels between them in StartedTool. Finishing deletes that file, so finish each
 * start once.
 */
#include "tests/quorvtab/tool_support.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>

namespace quorvel::testing {

StartedTool start_quorvtab(const std::filesystem::path& directory,
                           const std::vector<std::string>& arguments, const ToolSetup& setup) {
  static std::atomic<int> runs{0};
  // The atomic increment gives concurrent starts distinct numbers, and the pid separates
  // processes: run 1 of pid 42 writes quorvtab-test-42-1.stderr.
  const int run_number = ++runs;
  const std::filesystem::path err_file =
      std::filesystem::temp_directory_path() /
      ("quorvtab-test-" + std::to_string(::getpid()) + "-" + std::to_string(run_number) + ".stderr");
  DoorOptions options;
  options.program = setup.program;
  options.arguments = arguments;
  // Standard error goes to a file of its own; the runner's words, if any,
  // stay in front of the program's.
  options.launcher = {"/bin/sh", "-c",
                      "exec \"$0\" \"$@\" 2>\"$QUORVTAB_STDERR\" " + setup.output_redirection};
  // The shell takes the first word after the script as $0 and the rest as $@, so exec keeps
  // arguments intact without requoting.
  options.launcher.insert(options.launcher.end(), setup.before.begin(), setup.before.end());
  options.environment.push_back("QUORVTAB_STDERR=" + err_file.string());
  options.environment.insert(options.environment.end(), setup.environment.begin(),
                             setup.environment.end());
  // An output file of its own: door runs may share the directory.
  return {start_door(directory, options, "-quorvtab-" + std::to_string(run_number)), err_file};
}

ToolRun finish_quorvtab(const StartedTool& tool) {
  const DoorRun run = wait_for_door(tool.door);
  ToolRun finished{run.status, run.output, {}};
  std::ifstream in(tool.err_file, std::ios::binary);
  // Stays empty if the file cannot be opened.
  finished.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing away the result.
  std::filesystem::remove(tool.err_file, ignored);
  return finished;
}

ToolRun run_quorvtab(const std::filesystem::path& directory,
                     const std::vector<std::string>& arguments, const ToolSetup& setup) {
  return finish_quorvtab(start_quorvtab(directory, arguments, setup));
}

std::vector<std::string> names_in(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  // Directory iteration order is unspecified; sorting makes results comparable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quorvel::testing
