#!/bin/sh
# Runs every tool of the kit on the samples bundled beside it.  Each tool
# directory that has a demo.sh gets the bin directory and its own output
# directory under build/demo; what it made is printed.
set -e
bindir=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
out="$(cd "$bindir/.." && pwd)/demo"
rm -rf "$out"
mkdir -p "$out"
for tool in rawprog pkgobj nibpak sndpack pbmplain spritegen picstrip; do
  if [ -f "$root/$tool/demo.sh" ]; then
    mkdir -p "$out/$tool"
    echo "== $tool"
    (cd "$out/$tool" && sh "$root/$tool/demo.sh" "$bindir" "$root/$tool")
  fi
done
echo "== demo output is in $out"
