#include "tools/quorvtab/tool_machine.h"

#include <algorithm>

#include "runtime/command_interpreter.h"

namespace quorvel::quorvtab {

DosReply ToolMachine::device_information(Handle handle) {
  // A plain file, as a redirected standard handle is.
  if (handle == standard_input || handle == standard_output) return DosReply::ok(0);
  return host_.device_information(handle);
}

std::vector<std::string> ToolMachine::environment_entries(std::string_view beginning) {
  std::vector<std::string> entries = host_.environment_entries(beginning);
  std::erase_if(entries, [](const std::string& entry) { return entry.starts_with("COMSPEC="); });
  return entries;
}

// What the built-in commands say ("Access denied") is not the tool's
// message: the tool's own line names the failure and its step.
void ToolMachine::console_output(Byte) {}

// The built-in interpreter runs on this machine, so that what it says goes
// nowhere.
std::uint16_t ToolMachine::load_and_execute(std::string_view program, const LoadBlock& block) {
  if (!host::is_builtin_interpreter(program)) return host_.load_and_execute(program, block);
  host::run_builtin_interpreter(*this, block.parameter_text);
  return 0;
}

void write_all(Machine& machine, Handle handle, std::string_view text) {
  while (!text.empty()) {
    const DosReply reply = machine.write_file(
        handle, {reinterpret_cast<const Byte*>(text.data()), text.size()});
    if (!reply.done() || reply.value == 0) return;
    text.remove_prefix(std::min<std::size_t>(reply.value, text.size()));
  }
}

}  // namespace quorvel::quorvtab
