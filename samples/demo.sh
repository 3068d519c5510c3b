#!/bin/sh
# Runs every tool of the kit on the samples bundled beside it:
#   sh samples/demo.sh BINDIR [TOOLLIST]
# The tools are those of TOOLLIST (default BINDIR/../kit-tools.txt, the
# build's list, one tool a line); each one's demo.sh gets the bin directory
# and its own output directory under <build>/demo; what it made is printed.
# A listed tool without a demo.sh stops the demo.
set -e
bindir=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
out="$(cd "$bindir/.." && pwd)/demo"
list=${2:-$bindir/../kit-tools.txt}
tools=$(cat "$list" 2>/dev/null) || tools=
if [ -z "$tools" ]; then
  echo "demo.sh: no list of the kit's tools in $list (configure the build first)" >&2
  exit 1
fi
for tool in $tools; do
  if [ ! -f "$root/$tool/demo.sh" ]; then
    echo "demo.sh: the tool $tool has no demo ($root/$tool/demo.sh)" >&2
    exit 1
  fi
done
rm -rf "$out"
mkdir -p "$out"
for tool in $tools; do
  mkdir -p "$out/$tool"
  echo "== $tool"
  (cd "$out/$tool" && sh "$root/$tool/demo.sh" "$bindir" "$root/$tool")
done
echo "== demo output is in $out"
