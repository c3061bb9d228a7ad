#include "runtime/host/windows/windows_machine.h"

#include <windows.h>

#include <cfenv>

#include "runtime/ascii_case.h"
#include "runtime/command_interpreter.h"

namespace quorvel::host {

namespace {

// Set while the ratio table is not being replaced (manual reset).
HANDLE outside_critical_section = ::CreateEventA(nullptr, TRUE, TRUE, nullptr);

// With the break check off, Ctrl-C and Ctrl-Break do not stop the program.
// A closed console window, a log-off or a shut-down ends it, but not while
// the table is being replaced: the handler runs in a thread of its own and
// holds the end off until the rename is done (as long as Windows waits).
BOOL WINAPI ignore_break(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  if (outside_critical_section) ::WaitForSingleObject(outside_critical_section, INFINITE);
  return FALSE;
}

bool is_modifier(WORD key) {
  switch (key) {
    case VK_SHIFT: case VK_CONTROL: case VK_MENU: case VK_CAPITAL:
    case VK_NUMLOCK: case VK_SCROLL: case VK_LWIN: case VK_RWIN:
      return true;
    default:
      return false;
  }
}

std::uint16_t dos_error_for_start(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return dos_error::file_not_found;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_DRIVE: return dos_error::path_not_found;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_COMMITMENT_LIMIT: return dos_error::not_enough_memory;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_BAD_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH: return dos_error::bad_format;
    default: return dos_error::access_denied;
  }
}

}  // namespace

WindowsMachine::WindowsMachine(const std::vector<std::string>& arguments,
                               std::chrono::milliseconds turn_wait)
    : files_(std::make_unique<WindowsFiles>(turn_wait)),
      console_(std::make_unique<WindowsConsole>()) {
  for (const std::string& argument : arguments) {
    if (!tail_.empty()) tail_ += ' ';
    tail_ += argument;
  }
  tail_ += '\r';
}

WindowsMachine::~WindowsMachine() {
  if (break_handler_installed_) ::SetConsoleCtrlHandler(ignore_break, FALSE);
}

// Windows compares variable names without letter case and keeps them as
// they were set ("ComSpec"); DOS keeps them upper-cased, and that is how
// the program looks for them. The hidden per-drive directories ("=C:")
// are no variables.
std::vector<std::string> WindowsMachine::environment_entries(std::string_view beginning) {
  std::vector<std::string> entries;
  char* block = ::GetEnvironmentStringsA();
  if (block == nullptr) return entries;
  for (const char* entry = block; *entry; entry += std::string_view(entry).size() + 1) {
    std::string text(entry);
    if (text.starts_with('=')) continue;
    for (char& c : text) {
      if (c == '=') break;
      c = ascii_upper(c);
    }
    if (text.starts_with(beginning)) entries.push_back(std::move(text));
  }
  ::FreeEnvironmentStringsA(block);
  return entries;
}

void WindowsMachine::set_break_check(bool on) {
  break_check_ = on;
  if (on == !break_handler_installed_) return;
  ::SetConsoleCtrlHandler(ignore_break, on ? FALSE : TRUE);
  break_handler_installed_ = !on;
}

void WindowsMachine::console_output(Byte byte) {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  if (out != nullptr && out != INVALID_HANDLE_VALUE) ::WriteFile(out, &byte, 1, &written, nullptr);
}

// Keys typed before the prompt are passed over; Ctrl-C is a key like any
// other, and a key is one press, whatever it sends.
Byte WindowsMachine::flush_keyboard_and_wait_key() {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return 0;
  if (!::GetConsoleMode(in, &mode)) {
    Byte key = 0;
    DWORD count = 0;
    ::ReadFile(in, &key, 1, &count, nullptr);
    return key;
  }
  ::SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT |
                                                  ENABLE_ECHO_INPUT));
  ::FlushConsoleInputBuffer(in);
  Byte key = 0;
  for (;;) {
    INPUT_RECORD record;
    DWORD count = 0;
    if (!::ReadConsoleInputA(in, &record, 1, &count) || count == 0) break;
    if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown ||
        is_modifier(record.Event.KeyEvent.wVirtualKeyCode))
      continue;
    key = static_cast<Byte>(record.Event.KeyEvent.uChar.AsciiChar);
    break;
  }
  ::SetConsoleMode(in, mode);
  return key;
}

void WindowsMachine::pause_briefly() { ::Sleep(250); }

bool WindowsMachine::set_up_floating_point(bool) {
  // The figures are worked out in integer arithmetic, the same with or
  // without a coprocessor; the number texts' conversions want only
  // round-to-nearest, which is every thread's default.
  return std::fesetround(FE_TONEAREST) == 0;
}

// While a command runs, Ctrl-C may stop the command but never the door: an
// end between "del" and "ren" would leave the table only in quorv.tmp.
std::uint16_t WindowsMachine::load_and_execute(std::string_view program,
                                               const LoadBlock& block) {
  const bool installed_here = !break_handler_installed_;
  if (installed_here) ::SetConsoleCtrlHandler(ignore_break, TRUE);
  std::uint16_t result = 0;
  if (is_builtin_interpreter(program))
    run_builtin_interpreter(*this, block.parameter_text);
  else
    result = start_host_program(program, block);
  if (installed_here) ::SetConsoleCtrlHandler(ignore_break, FALSE);
  return result;
}

std::uint16_t WindowsMachine::start_host_program(std::string_view program,
                                                 const LoadBlock& block) {
  std::string path(program);
  const std::string& parameters = block.parameter_text;
  std::string command_line = "\"" + path + "\"";
  if (!parameters.empty() && parameters[0] != 0)
    command_line += " " + parameters.substr(1, static_cast<unsigned char>(parameters[0]));

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The interpreter gets a copy of the environment and the standard
  // handles; the program's own files are not handed down. A start that
  // fails inside Windows for a moment (wine under load meets this) is
  // tried again a few times: a failure between the delete and the rename
  // would leave the table only in quorv.tmp.
  for (int attempt = 1;; ++attempt) {
    if (::CreateProcessA(path.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                         nullptr, &startup, &process))
      break;
    DWORD error = ::GetLastError();
    if (error != ERROR_INTERNAL_ERROR || attempt == 5) return dos_error_for_start(error);
    ::Sleep(20 * attempt);
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return 0;
}

void WindowsMachine::begin_replacement(const Replacement& replacement) {
  if (outside_critical_section) ::ResetEvent(outside_critical_section);
  replacement_ = replacement;
}

void WindowsMachine::end_replacement() {
  replacement_.reset();
  if (outside_critical_section) ::SetEvent(outside_critical_section);
}

void WindowsMachine::end_process(std::uint8_t) {
  console_->release();
  if (break_handler_installed_) ::SetConsoleCtrlHandler(ignore_break, FALSE);
  break_handler_installed_ = false;
}

VideoMode WindowsMachine::video_mode() {
  VideoMode mode;
  mode.columns = static_cast<std::uint8_t>(console_->width());
  return mode;
}

}  // namespace quorvel::host
