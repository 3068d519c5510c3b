#!/bin/sh
# nibpak demo: compresses the bundled samples and shows what it made.
# Called as: sh demo.sh BINDIR TOOLDIR, from inside an empty output directory.
set -e
bin=$1
tool=$2
cp "$tool/samples/level1.bin" "$tool/samples/notes.txt" .

echo "-- nibpak level1.bin level1.asm (all passes, aligned type)"
"$bin/nibpak" level1.bin level1.asm

echo "-- nibpak -b1 notes.txt notes.asm (non aligned advanced, raw copy in nibpak.bin)"
"$bin/nibpak" -b1 notes.txt notes.asm

echo "-- nibpak -s2 level1.bin (one pass, non aligned simple, listing on standard output)"
"$bin/nibpak" -s2 level1.bin 2>/dev/null | head -12

echo "-- files made"
ls -l
echo "-- level1.asm"
cat level1.asm
echo "-- notes.asm (first lines)"
head -12 notes.asm
echo "-- nibpak.bin (the stream of notes.txt, first bytes)"
od -A d -t x1 nibpak.bin | head -4
