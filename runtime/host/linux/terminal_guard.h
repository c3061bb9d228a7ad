#pragma once
// Puts the terminal back when a signal ends or stops the door. The door
// changes the terminal while it runs (modes for the key wait and for a
// cursor query, a scroll region, a hidden cursor); no signal that ends or
// stops it may leave the terminal so. The door keeps a record of how to
// put the terminal back and how to take it again; the handler of every
// signal whose default ends the process (a hang-up, a kill, a quit, a
// timer's or a limit's signal, the user signals, a fault of the door's
// own), and of SIGTSTP, plays the first part and then lets the signal take
// its course, and a stopped door that is continued plays the second.
// SIGINT is the door's own (ignored, or a key at the prompt); SIGPIPE and
// SIGXFSZ it ignores. A signal that ends the door also removes the new
// file it was still writing (unfinished_file.h).
//
// The handlers are installed only for signals that were at their default
// at start: a signal the BBS ignores stays ignored. The record is written
// so that a handler never sees half of it. What the handlers send counts
// in the run's bound on control sequences: a continue that would pass it
// leaves the screen handed back, and the door writes plain lines from then.

#include <signal.h>
#include <termios.h>

#include <cstddef>
#include <string_view>

namespace quorvel::host::terminal_guard {

// Installs the handlers, and answers the signal mask the process had;
// put_back_handlers restores what was found (of these and the others).
sigset_t install_handlers();
void put_back_handlers();
// The same handler for the door's signals and SIGINT, for a program that
// is ended by any of them rather than taking Ctrl-C as a key, as the
// sysop's tool is: each removes the new file being written as SIGTERM
// does. Those at their default when found only, as above: SIGPIPE and
// SIGXFSZ, which the host layer ignores, stay ignored (a closed pipe and a
// file-size limit are failed or short writes). SIGKILL and the C library's
// own two signals below SIGRTMIN (32 and 33) cannot be caught.
void install_ending_handlers();
// Adds every signal whose handler is installed to the set: a run holds
// them all off where no signal may end it (a table's replacement).
void hold_off_handled(sigset_t& signals);

// The signals held off while the table is replaced: every one that would
// end or stop the door and comes from outside it (not those of its own
// faults, which cannot wait), SIGINT included.
sigset_t signals_from_outside();

// The modes of a terminal descriptor as found (put back on a signal) and
// as the door set them (taken again after a stop). One record per slot.
enum class ModeSlot { keyboard, screen };
void record_modes(ModeSlot slot, int descriptor, const termios& found,
                  const termios& door);
void forget_modes(ModeSlot slot);

// The bytes that put the screen back (scroll region, cursor) and those
// that take it again, written to the descriptor. Empty: nothing to do; a
// descriptor below 0: no screen to write to.
void record_screen(int descriptor, std::string_view put_back, std::string_view take);
// How many control bytes the handlers may send in all, besides what they
// sent already (the run's bound, less what the door sent and the room it
// keeps for giving the screen back at its end).
void record_budget(std::size_t bytes);
// The control bytes the handlers have sent.
std::size_t sent_by_handlers();
// Whether a continue left the screen handed back, its taking again being
// past the budget: the door's screen is plain lines from then.
bool screen_left_handed_back();

}  // namespace quorvel::host::terminal_guard
