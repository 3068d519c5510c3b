#!/bin/sh
# sndpack demo: converts the bundled 300-byte tone.wav (44-byte PCM header,
# 256 samples; the first 16 samples fall in the 60 bytes the tool skips) and
# a copy typed without its extension, then shows what was made.
# Called as: sh demo.sh BINDIR TOOLDIR, from inside an empty directory.
set -e
bindir=$1
tooldir=$2
cp "$tooldir/samples/tone.wav" tone.wav
cp "$tooldir/samples/tone.wav" BEEP.WAV

echo "\$ echo tone.wav | sndpack"
echo tone.wav | "$bindir/sndpack" | tr -d '\r'
echo
echo "\$ echo BEEP | sndpack"
echo BEEP | "$bindir/sndpack" | tr -d '\r'
echo
ls -l
echo "--- tone.ASM (CR LF line ends shown as line ends; no final line end):"
tr -d '\r' < tone.ASM
echo
echo "--- BEEP.ASM, first 64 bytes:"
od -A d -c BEEP.ASM | head -4
