// quorv14: the ratio door. Run by the BBS for one caller, with the drop
// file's path as its argument.

#include <string>
#include <vector>

#include "door/door.h"
#include "runtime/host/linux_machine.h"
#include "runtime/program.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  quorvel::host::LinuxMachine machine(arguments);
  return quorvel::run_program(machine, quorvel::run_door);
}
