#!/bin/sh
# Runs the door for each bundled example caller in turn, as a BBS would, in
# a scratch directory that holds a copy of the example ratio table, and
# shows the table after each run; then the sysop's view of that table:
# quorvtab list and the text bulletin a board would show from a menu.
#   sh examples/run-demo.sh PATH-TO-quorv14 [PATH-TO-quorvtab]
set -e
door=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
tool=
[ -z "${2:-}" ] || tool=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/quorv.dat" "$work/"

show() {  # each line of the table between bars, line ends taken off
  tr -d '\r' < "$work/quorv.dat" | sed 's/^/  |/; s/$/|/'
}

# The first run writes to the screen, the way the door shows its banner;
# the later ones only say how they ended.
run() {  # run EXAMPLE DESCRIPTION
  mkdir "$work/$1"
  cp "$here/$1/DOOR.SYS" "$work/$1/"
  status=0
  if [ "$1" = crlf ]; then
    (cd "$work" && "$door" "$1/DOOR.SYS") || status=$?
  else
    (cd "$work" && "$door" "$1/DOOR.SYS" >"$work/output") || status=$?
    [ $status = 0 ] || cat "$work/output"
  fi
  echo
  echo "examples/$1/DOOR.SYS: $2; exit status $status."
  show
  [ ! -e "$work/quorv.tmp" ] || echo "(quorv.tmp is left behind)"
  [ $status = 0 ]
}

run crlf "52 lines ending in CR LF, TEST CALLER with 250 calls and 40 messages"
echo "Before that run the table was:"
tr -d '\r' < "$here/quorv.dat" | sed 's/^/  |/; s/$/|/'
run lf "52 lines ending in LF alone (a BBS running on Linux), Lord Of The Late Night Modems with 1001 calls and 3 messages"
run short "31 lines, no messages line, Night Owl with 12 calls"
run lower "'night owl   ' in lower case with trailing blanks, 13 calls and 1 message"

[ -n "$tool" ] || exit 0
echo
echo "The sysop's view of that table: quorvtab list"
(cd "$work" && "$tool" list) | sed 's/^/  /'
echo
echo "And the board's bulletin, as a menu would show it: quorvtab bulletin --title='Quorvel Demo BBS'"
(cd "$work" && "$tool" bulletin --title='Quorvel Demo BBS') | tr -d '\r' | sed 's/^/  |/'
