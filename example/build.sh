#!/bin/sh
# The kit's road from assets to a calculator program, the commands of the
# README's road in their order: the worked example of this directory built
# into one directory.
#   sh example/build.sh BINDIR OUTDIR
# BINDIR holds the kit's programs (PREFIX/bin for an installed kit, whose
# copy of this folder is PREFIX/share/doc/calckit/example); OUTDIR receives
# everything made, last ROAD.8xp (rawprog) and ROAD.82P (pkgobj).  Needs
# binutils-z80 and sox.
set -eu
bin=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# The Z80 routines: an installed kit has them in PREFIX/share/calckit/z80,
# beside BINDIR (PREFIX/bin); the source tree in nibpak/z80.
if [ -d "$bin/../share/calckit/z80" ]; then
  Z80=$(cd "$bin/../share/calckit/z80" && pwd)
elif [ -d "$here/../nibpak/z80" ]; then
  Z80=$(cd "$here/../nibpak/z80" && pwd)
else
  echo "build.sh: the kit's Z80 routines are neither in $bin/../share/calckit/z80 nor in $here/../nibpak/z80" >&2
  exit 1
fi
PATH=$bin:$PATH
cd "$out"
cp "$here/ship.pbm" "$here/level.dat" "$here/road.z80" .

# The road, as the README gives it, command for command.
sox -R -D -n -r 8000 -b 8 -e unsigned-integer -c 1 beep.wav synth 0.05 square 700
echo beep.wav | sndpack > /dev/null
pbmplain ship.pbm SHIP.PBM
echo SHIP.PBM | spritegen t > ship.asm
nibpak level.dat level.asm
sed -E 's/\b([01]{8})b\b/0b\1/g' ship.asm > ship.s
z80-unknown-coff-as -I "$Z80" -o road.o road.z80
z80-unknown-coff-ld -Ttext=0x9D93 -o road.out road.o
z80-unknown-coff-objcopy -O binary road.out ROAD.bin
rawprog ROAD.bin ROAD.8xp ROAD
cp ROAD.bin ROAD.OBJ
pkgobj road
# The end of the road.

echo "made $out/ROAD.8xp"
