// Starts the real door on Windows the way a BBS would: with no console of
// its own, standard input from NUL and standard output to a file, and only
// the environment the test gives.

#include <windows.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "tests/support/door_process.h"

namespace quorvel::testing {

namespace fs = std::filesystem;

namespace {

// The doors are built beside the tests; the build knows them by the paths
// of the machine that builds them.
fs::path door_binary(const std::string& program) {
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  std::string name = program.substr(program.find_last_of("/\\") + 1);
  return fs::path(path).parent_path() / name;
}

// One argument as the C run-time takes the command line apart again.
std::wstring quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos)
    return argument;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}

std::wstring wide(const std::string& text) {
  return fs::path(text).wstring();
}

HANDLE inheritable(const fs::path& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &security,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

StartedDoor start_door(const fs::path& directory, const DoorOptions& options,
                       const std::string& output_name) {
  StartedDoor door;
  door.output_file = directory.parent_path() /
                     (directory.filename().string() + output_name + ".stdout");
  const fs::path binary = door_binary(options.program);
  std::wstring command_line = quoted(binary.wstring());
  for (const std::string& argument : options.arguments) command_line += L" " + quoted(wide(argument));
  std::string environment_block;
  for (const std::string& entry : options.environment) environment_block += entry + '\0';
  environment_block += '\0';

  HANDLE in = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE out = inheritable(door.output_file, GENERIC_WRITE, CREATE_ALWAYS);
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE)
    throw std::runtime_error("the door's standard handles cannot be opened");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  // A door started without standard handles, as services start programs.
  const bool closed = options.standard_handles_closed;
  startup.hStdInput = closed ? nullptr : in;
  startup.hStdOutput = closed ? nullptr : out;
  startup.hStdError = closed ? nullptr : out;
  PROCESS_INFORMATION process{};
  // No console: the screen is not there.
  BOOL started = ::CreateProcessW(binary.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                  DETACHED_PROCESS, environment_block.data(),
                                  directory.c_str(), &startup, &process);
  ::CloseHandle(in);
  ::CloseHandle(out);
  if (!started) throw std::runtime_error("the door cannot be started");
  ::CloseHandle(process.hThread);
  door.pid = static_cast<int>(process.dwProcessId);
  door.keep_alive = std::shared_ptr<void>(process.hProcess, ::CloseHandle);
  return door;
}

DoorRun wait_for_door(const StartedDoor& door) {
  HANDLE process = door.keep_alive.get();
  ::WaitForSingleObject(process, INFINITE);
  DWORD status = 0;
  ::GetExitCodeProcess(process, &status);
  DoorRun run;
  run.status = static_cast<int>(status);
  std::ifstream output(door.output_file, std::ios::binary);
  run.output.assign(std::istreambuf_iterator<char>(output), std::istreambuf_iterator<char>());
  output.close();
  std::error_code ignored;
  fs::remove(door.output_file, ignored);
  return run;
}

}  // namespace quorvel::testing
