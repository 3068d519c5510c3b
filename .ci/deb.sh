#!/bin/bash
# The Debian package stage of CI, also runnable by hand (as root, on a
# machine where calckit is not installed):
#   bash .ci/deb.sh [DEB_BUILD]
# Builds the package twice (make deb), in two folders, and checks that both
# are the same bytes; checks it with lintian (an error fails the stage);
# installs it, runs every program's --version, finds every manual page and
# runs the road from the installed example, whose program must be the one the
# source tree's road makes; removes it and checks that it left nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build-deb}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
[ "$jobs" -gt 8 ] && jobs=8

make deb DEB_BUILD="$out" JOBS="$jobs"
# The kit's tools and version, as the package's build lists them.
mapfile -t tools < "$out/build/kit-tools.txt"
version=$(cat "$out/build/kit-version.txt")
if [ ${#tools[@]} -eq 0 ] || [ -z "$version" ]; then
  echo "$out/build lists no tools or no version" >&2
  exit 1
fi
deb="$out/calckit_${version}_$(dpkg --print-architecture).deb"
make deb DEB_BUILD="$out/again" JOBS="$jobs" >/dev/null
if ! cmp "$deb" "$out/again/$(basename "$deb")"; then
  echo "two builds of one tree gave two packages" >&2
  exit 1
fi
lintian --fail-on error "$deb"

if dpkg-query -W -f='${db:Status-Status}\n' calckit 2>/dev/null | grep -qx installed; then
  echo "calckit is installed on this machine already: remove it first (dpkg -r calckit)" >&2
  exit 1
fi
scratch=$(mktemp -d)
trap 'dpkg -r calckit >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
dpkg -i "$deb"
dpkg -L calckit > "$scratch/files"
for t in "${tools[@]}"; do
  got=$("/usr/bin/$t" --version)
  if [ "$got" != "$t (calckit) $version"$'\r' ]; then
    echo "/usr/bin/$t --version says: $got" >&2
    exit 1
  fi
  if [ "$(man -w 1 "$t")" != "/usr/share/man/man1/$t.1.gz" ]; then
    echo "man finds no installed page for $t" >&2
    exit 1
  fi
done
for f in /usr/share/calckit/z80/README.md /usr/share/doc/calckit/README.md \
         /usr/share/doc/calckit/copyright /usr/share/doc/calckit/example/build.sh; do
  [ -f "$f" ] || { echo "the package lacks $f" >&2; exit 1; }
done
# The road as the installed README tells it, from a copy of the example.
cp -R /usr/share/doc/calckit/example "$scratch/road"
sh "$scratch/road/build.sh" /usr/bin "$scratch/road/out" > "$scratch/road.log" 2>&1 ||
  { cat "$scratch/road.log" >&2; exit 1; }
sh example/build.sh "$out/build/bin" "$scratch/source" > "$scratch/source.log" 2>&1 ||
  { cat "$scratch/source.log" >&2; exit 1; }
for f in ROAD.bin ROAD.8xp ROAD.82P; do
  cmp "$scratch/road/out/$f" "$scratch/source/$f"
done

dpkg -r calckit
while IFS= read -r f; do
  if [ -f "$f" ] || [ -L "$f" ]; then
    echo "removing calckit left $f" >&2
    exit 1
  fi
done < "$scratch/files"
echo "Debian package: $deb passes lintian, installs, runs the road and removes cleanly"
