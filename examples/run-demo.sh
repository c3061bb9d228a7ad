#!/bin/sh
# Runs the door for the bundled example caller in a scratch copy of the
# example directory and shows the ratio table before and after.
set -e
door=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/demo/DOOR.SYS" "$here/demo/quorv.dat" "$work/"
cp "$work/quorv.dat" "$work/before.dat"

cd "$work"
status=0
"$door" DOOR.SYS || status=$?

show() {  # each line between bars, line ends taken off
  tr -d '\r' < "$1" | sed 's/^/  |/; s/$/|/'
}
echo
echo "The door ran for TEST CALLER (250 calls, 40 messages); exit status $status."
echo "Ratio table before:"
show before.dat
echo "Ratio table after:"
show quorv.dat
[ ! -e quorv.tmp ] && echo "(quorv.tmp is gone)"
exit $status
