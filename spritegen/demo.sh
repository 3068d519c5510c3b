#!/bin/sh
# spritegen demo: converts the bundled bitmaps, with type numbers, into one
# sprite listing.  Called as: sh demo.sh BINDIR TOOLDIR, inside an empty
# output directory.
set -e
bindir=$1
tooldir=$2
cp "$tooldir/samples/TANK.PBM" "$tooldir/samples/BALL.PBM" "$tooldir/samples/names.txt" .
"$bindir/spritegen" t < names.txt > sprites.asm 2> console.txt
ls -l
echo "-- sprites.asm (lines end in CR LF)"
tr -d '\r' < sprites.asm
echo "-- console.txt, after the banner"
tr -d '\r' < console.txt | sed -n '/^Extended output on/,$p'
echo
