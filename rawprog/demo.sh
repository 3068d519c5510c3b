#!/bin/sh
# rawprog demo: wraps the sample Z80 program (ld a,42 / ld ($8000),a / ret)
# into all three program file types, then into one TI-83 Plus file.
# Called as: sh rawprog/demo.sh BINDIR TOOLDIR, from an empty directory.
set -e
bin=$1
tool=$2
cp "$tool/samples/answer.bin" answer.bin
echo "\$ rawprog answer.bin answer ANSWER"
"$bin/rawprog" answer.bin answer ANSWER
echo "\$ rawprog answer.bin game.8xp -GAME"
"$bin/rawprog" answer.bin game.8xp -GAME
ls -l answer.bin answer.82p answer.83p answer.8xp game.8xp
for f in answer.82p answer.8xp game.8xp; do
  echo "-- $f"
  od -A d -t x1 "$f"
done
