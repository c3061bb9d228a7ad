#pragma once
// The sysop's diagnostic: what the run was doing when it failed, and on
// which file, for the one line a failed run leaves in the system log
// ("opening the ratio table /srv/bbs/doors/quorvel/quorv.dat: File not
// found"). The program's steps say what they do as they go; nothing is
// worked out until a run fails.

#include <string>
#include <string_view>

#include "runtime/machine.h"
#include "runtime/run_time_error.h"

namespace quorvel {

// How a step names its files: as the program opens them (a DOS name,
// shown as the host path it stands for) or as a host path already.
enum class FileNaming : std::uint8_t { dos, host };

class Diagnostics {
 public:
  // The step, a text in which "{1}" and "{2}" stand for the files' paths.
  // The text must outlive the run (a literal); the names are copied.
  void begin_step(std::string_view text, std::string_view first = {},
                  std::string_view second = {}, FileNaming naming = FileNaming::dos);

  // How the step's first file was written, for naming it when it is not
  // there: the host can only tell a missing name in the form the door
  // would create it. Until the next step.
  void name_as_written(std::string_view written) { first_as_written_.assign(written); }

  // "<step>: <message of the error>", one line, and the host's cause where
  // the message alone would mislead (a "File not found" for want of a
  // free handle). Asked right after the failed service, before any other.
  std::string line_for(Machine& machine, RuntimeError key) const;

 private:
  std::string_view text_ = "starting the run";
  std::string first_, second_;
  std::string first_as_written_;
  FileNaming naming_ = FileNaming::dos;
};

}  // namespace quorvel
