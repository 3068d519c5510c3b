#!/bin/sh
# Writes tone.wav: a 300-byte 8-bit mono 8000 Hz PCM file (44-byte header,
# 256 samples) holding a square wave whose period grows, so that the packed
# bytes change along the listing.  Run once; tone.wav is kept beside it.
set -e
byte() { printf "\\$(printf %03o "$1")"; }
le16() { byte $(($1 & 255)); byte $(($1 >> 8 & 255)); }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16 & 65535)); }
n=256
{
  printf 'RIFF'; le32 $((36 + n)); printf 'WAVEfmt '
  le32 16; le16 1; le16 1; le32 8000; le32 8000; le16 1; le16 8
  printf 'data'; le32 $n
  i=0
  while [ $i -lt $n ]; do
    half=$((2 + i / 64 * 2))
    if [ $((i / half % 2)) -eq 0 ]; then byte 200; else byte 56; fi
    i=$((i + 1))
  done
} > "${1:-tone.wav}"
