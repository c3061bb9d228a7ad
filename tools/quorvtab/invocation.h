#pragma once
// The tool's command line: a command, its operands and options, and the
// table's path. Options may stand before or after the command, as
// --name=value or --name value; "--" ends them.

#include <optional>
#include <string>
#include <vector>

#include "tools/quorvtab/bulletin.h"
#include "tools/quorvtab/listing.h"

namespace quorvel::quorvtab {

enum class Command { list, bulletin, check, remove, show, help, version };

struct Invocation {
  Command command = Command::help;
  std::string table = "quorv.dat";
  ListOptions list;
  BulletinOptions bulletin;
  std::optional<std::string> output;  // bulletin: the file, else standard output
  std::string name;                   // remove, show: the caller, as typed
  bool name_is_bytes_text = false;    // --bytes: NAME is in the name_bytes form
  bool dry_run = false;
  bool drop_tail = false;             // remove: --drop-tail, the bytes after a Ctrl-Z go
  bool rows_given = false;            // bulletin: --rows
};

struct ParsedCommandLine {
  Invocation invocation;
  std::string error;  // empty when the command line is good
};

ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments);

extern const std::string_view usage_text;

}  // namespace quorvel::quorvtab
