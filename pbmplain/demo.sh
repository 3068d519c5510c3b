#!/bin/sh
# pbmplain demo: brings a bitmap typed by hand (no comment line, no blanks)
# and a raw one to the form spritegen reads, then makes them sprites.
# Called as: sh demo.sh BINDIR TOOLDIR, inside an empty output directory.
set -e
bindir=$1
tooldir=$2
# The copies' names differ from the outputs' in more than case: where names
# ignore case (Windows, macOS) heart.pbm and HEART.PBM would be one file,
# converted in place.
cp "$tooldir/samples/heart.pbm" heart-typed.pbm
cp "$tooldir/samples/arrow.pbm" arrow-raw.pbm
echo "-- pbmplain heart-typed.pbm HEART.PBM (typed by hand)"
"$bindir/pbmplain" heart-typed.pbm HEART.PBM
tr -d '\r' < HEART.PBM
echo "-- pbmplain arrow-raw.pbm ARROW.PBM (raw P4)"
"$bindir/pbmplain" arrow-raw.pbm ARROW.PBM
tr -d '\r' < ARROW.PBM
echo "-- HEART.PBM and ARROW.PBM through spritegen (lines end in CR LF)"
printf 'HEART.PBM\nARROW.PBM\n' | "$bindir/spritegen" 2>/dev/null | tr -d '\r'
