#!/bin/sh
# quickstart on a machine without the build tools: it names the packages to
# install, the way to install them, and stops before make.
#   sh tests/quickstart_test.sh SOURCE-DIR
set -eu
top=$1
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
# A PATH with the shell's ordinary tools but no make, g++, cmake or apt-get.
for tool in sh id sed sort head grep dpkg-query; do
    found=$(command -v "$tool") && ln -s "$found" "$bin/$tool"
done

status=0
for verb in demo check; do
    said=$(PATH=$bin "$bin/sh" "$top/quickstart" "$verb" 2>&1) && status=0 || status=$?
    [ "$status" = 1 ] || { echo "quickstart $verb: exit $status, not 1"; echo "$said"; exit 1; }
    printf '%s\n' "$said" | grep -q '^quickstart: missing: make g++ cmake\( libgtest-dev\)\{0,1\}$' ||
        { echo "quickstart $verb named the wrong packages:"; echo "$said"; exit 1; }
    printf '%s\n' "$said" | grep -q '^    apt-get install --no-install-recommends make g++ cmake' ||
        { echo "quickstart $verb did not say how to install them:"; echo "$said"; exit 1; }
done
said=$(PATH=$bin "$bin/sh" "$top/quickstart" install 2>&1) && status=0 || status=$?
[ "$status" = 2 ] || { echo "quickstart install: exit $status, not 2 (usage)"; exit 1; }
printf '%s\n' "$said" | grep -q 'quickstart check' || { echo "no usage: $said"; exit 1; }
