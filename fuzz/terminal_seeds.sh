#!/bin/sh
# Makes the seeds of the terminal fuzz target afresh in fuzz/corpus/terminal:
# compiled entries of the system's terminal database (Debian's ncurses-base
# and ncurses-term hold them), in the legacy and the extended-number form,
# of terminals old and new, and capabilities of the parameter language that
# once broke a bound or the arithmetic. Seeds found by the fuzzer and kept
# (found-*) are left as they are.
set -eu
cd "$(dirname "$0")/corpus/terminal"
entries="vt100 vt220 vt320 vt52 adm3a wy50 wy370 hp2621 hp2645 tvi925 ibm3151 tek4014
ansi ansi.sys pcansi cons25 cygwin dumb linux hurd mach-gnu-color sun-color screen
xterm-r6 xterm-256color xterm-direct kitty alacritty st-256color iterm2-direct
mintty-direct putty-256color tmux-256color konsole-direct rxvt-unicode-256color Eterm-color"
for name in $entries; do
  found=""
  for directory in /etc/terminfo /lib/terminfo /usr/share/terminfo; do
    first=$(printf %s "$name" | cut -c1)
    if [ -f "$directory/$first/$name" ]; then found="$directory/$first/$name"; break; fi
  done
  if [ -z "$found" ]; then
    echo "terminal_seeds.sh: no entry for $name (install ncurses-base and ncurses-term)" >&2
    exit 1
  fi
  cp "$found" "entry-$name"
done
printf '%s' '%{2147483647}%~%{0}%~%/%d' > capability-smallest-by-minus-one
printf '%s' '%{2147483647}%~%{0}%~%m%d' > capability-remainder-by-minus-one
printf '%s' '\E[%p1%.999999999dX' > capability-precision
printf '%s' '\E[%i%p1%1000d;%p2%dH' > capability-width
printf '%s' '%p1%{2147483647}%+%d%p1%p2%*%d%{99999999999999999999}%d' > capability-overflow
printf '%s' '%?%?%?%?%?%p1%t%p2%t%e%;%;%;%;%;%d%d%d%d' > capability-nesting-and-underflow
