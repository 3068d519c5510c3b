#!/bin/sh
# picstrip demo: strips the image bytes out of the bundled TI-82 picture
# file and draws them.  Called as: sh demo.sh BINDIR TOOLDIR, inside an
# empty output directory.
set -e
bindir=$1
tooldir=$2
cp "$tooldir/samples/PIC1.82I" .
"$bindir/picstrip" PIC1.82I PIC1.DAT 2> console.txt
ls -l
echo "-- console.txt (lines end in CR LF)"
tr -d '\r' < console.txt
echo "-- PIC1.DAT, first bytes"
od -A d -t x1 PIC1.DAT | head -4
echo "-- PIC1.DAT drawn, 96 x 63 pixels, 12 bytes a row"
od -A n -v -t u1 PIC1.DAT | awk '
  { for (i = 1; i <= NF; i++) {
      v = $i; s = ""
      for (b = 128; b >= 1; b /= 2) { if (v >= b) { s = s "#"; v -= b } else s = s "." }
      row = row s
      if (++n % 12 == 0) { print row; row = "" } } }'
