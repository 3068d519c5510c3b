#!/bin/sh
# pbmplain demo: brings a bitmap typed by hand (no comment line, no blanks)
# and a raw one to the form spritegen reads, then makes them sprites.
# Called as: sh demo.sh BINDIR TOOLDIR, inside an empty output directory.
set -e
bindir=$1
tooldir=$2
cp "$tooldir/samples/heart.pbm" "$tooldir/samples/arrow.pbm" .
echo "-- pbmplain heart.pbm HEART.PBM (typed by hand)"
"$bindir/pbmplain" heart.pbm HEART.PBM
tr -d '\r' < HEART.PBM
echo "-- pbmplain - ARROW.PBM < arrow.pbm (raw P4)"
"$bindir/pbmplain" - ARROW.PBM < arrow.pbm
tr -d '\r' < ARROW.PBM
echo "-- HEART.PBM and ARROW.PBM through spritegen (lines end in CR LF)"
printf 'HEART.PBM\nARROW.PBM\n' | "$bindir/spritegen" 2>/dev/null | tr -d '\r'
