#!/bin/sh
# Throughput of sndpack on a 60 MB WAV, with standard output redirected and
# on a terminal (a pseudo-terminal made by script(1)), beside cat of the same
# file.  Not part of the test run.  Each figure is the best of five runs,
# timed around the command itself (so script's own start-up is not counted).
#   sh sndpack/bench.sh [BINDIR]      (BINDIR defaults to build/bin)
set -e
bindir=$(cd "${1:-build/bin}" && pwd)
sndpack="$bindir/sndpack"
[ -x "$sndpack" ] || { echo "no $sndpack; build first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"

size=60000000
head -c $size /dev/urandom > bench.wav

# timed.sh RESULT COMMAND: best wall-clock time of five runs into RESULT
cat > timed.sh <<'EOS'
best=
for i in 1 2 3 4 5; do
  s=$(date +%s.%N)
  sh -c "$2"
  e=$(date +%s.%N)
  best=$(awk -v s="$s" -v e="$e" -v b="$best" 'BEGIN { t = e - s; if (b == "" || t < b) b = t; printf "%.4f", b }')
done
echo "$best" > "$1"
EOS

report() {
  awk -v name="$1" -v t="$(cat "$2")" -v n=$size \
    'BEGIN { printf "%-36s %7.3f s %8.1f MB/s\n", name, t, n / t / 1e6 }'
}

sh timed.sh t.cat 'cat bench.wav > /dev/null'
report "cat > /dev/null" t.cat
sh timed.sh t.copy 'cat bench.wav > copy.bin'
report "cat > file" t.copy
sh timed.sh t.redir "echo bench.wav | '$sndpack' > /dev/null"
report "sndpack, standard output redirected" t.redir
if command -v script >/dev/null 2>&1; then
  script -qec "sh timed.sh t.term \"echo bench.wav | '$sndpack'\"" /dev/null > screen.out
  report "sndpack, on a terminal (script)" t.term
  # what the terminal was last told to show at row 1
  last=$(tr '\033' '\n' < screen.out | grep 'finished' | tail -n 1 | sed 's/^\[1;1H//')
  echo "last progress text on the terminal: $last"
else
  echo "script(1) not found (Debian package bsdutils): terminal run skipped"
fi
echo "listing: $(wc -c < bench.ASM) bytes"
