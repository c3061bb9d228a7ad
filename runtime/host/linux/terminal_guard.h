#pragma once
// Puts the terminal back when a signal ends or stops the door. The door
// changes the terminal while it runs (modes for the key wait and for a
// cursor query, a scroll region, a hidden cursor); a hang-up, a kill, a
// quit or a stop must not leave it so. The door keeps a record of how to
// put the terminal back and how to take it again; the handlers of SIGHUP,
// SIGTERM, SIGQUIT and SIGTSTP play the first part and then let the signal
// take its course, and a stopped door that is continued plays the second.
// A signal that ends the door also removes the new file it was still
// writing (unfinished_file.h).
//
// The handlers are installed only for signals that were at their default
// at start: a signal the BBS ignores stays ignored. The record is written
// so that a handler never sees half of it.

#include <signal.h>
#include <termios.h>

#include <string_view>

namespace quorvel::host::terminal_guard {

// Installs the handlers, and answers the signal mask the process had;
// put_back_handlers restores what was found (of these and the others).
sigset_t install_handlers();
void put_back_handlers();
// The same handler for every other signal whose default ends the process
// (SIGINT, SIGALRM, SIGUSR1, the real-time signals, ...), for a program
// that is ended by any of them rather than taking Ctrl-C as a key, as the
// sysop's tool is: each removes the new file being written as SIGTERM
// does. Those at their default when found only, as above.
void install_ending_handlers();
// Adds every signal whose handler is installed to the set: a run holds
// them all off where no signal may end it (a table's replacement).
void hold_off_handled(sigset_t& signals);

// The modes of a terminal descriptor as found (put back on a signal) and
// as the door set them (taken again after a stop). One record per slot.
enum class ModeSlot { keyboard, screen };
void record_modes(ModeSlot slot, int descriptor, const termios& found,
                  const termios& door);
void forget_modes(ModeSlot slot);

// The bytes that put the screen back (scroll region, cursor) and those
// that take it again, written to the descriptor. Empty: nothing to do.
void record_screen(int descriptor, std::string_view put_back, std::string_view take);

}  // namespace quorvel::host::terminal_guard
