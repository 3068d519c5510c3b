#!/bin/bash
# make deb: the Debian package of the kit, what make install puts under a
# prefix (programs, manual pages, Z80 routines, documents, worked example),
# for /usr.
#   bash cmake/deb/build.sh OUTDIR [JOBS]
# Builds in OUTDIR/build with the programs linked as distributions want
# (KIT_STATIC off: the shared C++ runtime) and Debian's build flags (its
# hardening), stages the files in OUTDIR/root, and writes
# OUTDIR/calckit_<version>_<arch>.deb.  Needs dpkg-dev.
set -euo pipefail
umask 022
src=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
jobs=${2:-2}
for tool in dpkg-deb dpkg-buildflags dpkg-shlibdeps; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "make deb: $tool is missing (Debian package dpkg-dev)" >&2
    exit 1
  fi
done
arch=$(dpkg --print-architecture)
maintainer=${DEB_MAINTAINER:-calckit developers <calckit@example.org>}

# The build, with Debian's flags (all of its hardening) given on every
# configure.  CMake takes no CPPFLAGS: they go with the others.  Their
# -Wdate-time warns of the banners' __DATE__ and __TIME__, which the build
# pins to its date (cmake/builddate.cmake).  The two folders' names are left
# out of what is compiled, so that the package does not depend on where it
# was built.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags="$(dpkg-buildflags --get CPPFLAGS) -Wno-date-time -ffile-prefix-map=$src=. -ffile-prefix-map=$out/build=."
cmake -S "$src" -B "$out/build" -DCMAKE_INSTALL_PREFIX=/usr \
      "-DCMAKE_C_FLAGS=$(dpkg-buildflags --get CFLAGS) $cppflags" \
      "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
      "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)" \
      -DKIT_STATIC=OFF -DKIT_TESTS=OFF -DKIT_BENCHMARKS=OFF >/dev/null
# The kit's version, as the build lists it.
version=$(cat "$out/build/kit-version.txt")
[ -n "$version" ] || { echo "make deb: $out/build lists no version" >&2; exit 1; }
cmake --build "$out/build" -j "$jobs" --target programs
# The package's dates are the build's (the last commit's, or SOURCE_DATE_EPOCH).
date=$(cat "$out/build/builddate")
export SOURCE_DATE_EPOCH=${date:-$(date +%s)}

root="$out/root"
rm -rf "$root"
DESTDIR="$root" cmake --install "$out/build" --prefix /usr >/dev/null
# Stripped as Debian's own packages are (dh_strip).
strip --remove-section=.comment --remove-section=.note "$root"/usr/bin/*
doc="$root/usr/share/doc/calckit"
gzip -9n "$root"/usr/share/man/man1/*.1
cp "$src/cmake/deb/copyright" "$doc/copyright"
printf 'calckit (%s) unstable; urgency=medium\n\n  * calckit %s.\n\n -- %s  %s\n' \
  "$version" "$version" "$maintainer" "$(date -u -R -d "@$SOURCE_DATE_EPOCH")" |
  gzip -9n > "$doc/changelog.gz"

# The control file: the libraries the programs link, as dpkg-shlibdeps
# works them out (it wants a debian/control to read).
mkdir -p "$root/DEBIAN" "$out/shlibs/debian"
printf 'Source: calckit\n\nPackage: calckit\nArchitecture: any\n' > "$out/shlibs/debian/control"
depends=$(cd "$out/shlibs" && dpkg-shlibdeps -O "$root"/usr/bin/* | sed -n 's/^shlibs:Depends=//p')
size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
cat > "$root/DEBIAN/control" <<CONTROL
Package: calckit
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $size
Depends: $depends
Recommends: binutils-z80, sox
Section: devel
Priority: optional
Description: tools for Z80 assembly programs for TI-82/83/83 Plus calculators
 A small kit of command-line tools for people who write Z80 assembly
 programs for the TI-82, TI-83 and TI-83 Plus graphing calculators.  It
 turns what a game is made of, a drawing, a sound, level data, into
 assembler source to include in the program (nibpak, sndpack, pbmplain,
 spritegen, picstrip), and the assembled program into the file that link
 software sends to the calculator (pkgobj, rawprog).
 .
 The package also holds the kit's Z80 decompression routines and a worked
 example that goes from a drawing, a sound and a level to a program that
 runs on the calculator (with binutils-z80 and sox).
CONTROL
# Every file dated no later than the build, so that one tree always gives
# the same package, byte for byte.
find "$root" -newermt "@$SOURCE_DATE_EPOCH" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
(cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) > "$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

# Written under a temporary name, so that a failed run leaves no half a package.
deb="$out/calckit_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb.tmp" >/dev/null
mv -f "$deb.tmp" "$deb"
echo "made $deb"
