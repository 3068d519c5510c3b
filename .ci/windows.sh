#!/bin/bash
# The Wine stage of CI, also runnable by hand after `make check`:
#   bash .ci/windows.sh [LINUX_BUILD [WINDOWS_BUILD]]
# Cross-builds the Windows programs and their zip, checks the zip, runs the
# end-to-end tests of LINUX_BUILD against the .exe files under Wine (less the
# cases in .ci/windows-skips.txt) and compares the demos' output of
# the Windows programs with the Linux programs', byte for byte.
set -euo pipefail
cd "$(dirname "$0")/.."
linux=${1:-build}
windows=${2:-build-windows}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
[ "$jobs" -gt 8 ] && jobs=8

make windows WINDOWS_BUILD="$windows" JOBS="$jobs"
# The kit's tools and version, as the build lists them.
mapfile -t tools < "$windows/kit-tools.txt"
version=$(cat "$windows/kit-version.txt")
if [ ${#tools[@]} -eq 0 ] || [ -z "$version" ]; then
  echo "$windows lists no tools or no version" >&2
  exit 1
fi

# The zip: every program, every manual as text, the Z80 routines and guide,
# the worked example and its road.cmd.
zip="$windows/calckit-$version-windows.zip"
listing=$(cmake -E tar tf "$zip")
want=(README.md z80/README.md road.cmd example/beep.wav)
for f in road-spasm.z80 road.z80 ship.pbm level.dat; do want+=("example/$f"); done
for t in "${tools[@]}"; do want+=("$t.exe" "manuals/$t.txt"); done
for f in nibpak/z80/*.z80; do want+=("z80/$(basename "$f")"); done
for f in "${want[@]}"; do
  if ! grep -qx "calckit-$version-windows/$f" <<<"$listing"; then
    echo "$zip lacks $f" >&2
    exit 1
  fi
done

# Wine: a fresh prefix in the build directory, booted once, and one
# wineserver kept for the whole stage.
# (Debian's wine64 keeps its programs in /usr/lib/wine.)
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver64 || echo /usr/lib/wine/wineserver64)
export WINEPREFIX="$PWD/$windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
"$wineserver" -p
trap '"$wineserver" -k || true' EXIT
"$wine64" wineboot -i >/dev/null 2>&1

# The end-to-end tests of each tool, and kitio's tests of its Windows half,
# against the .exe files.
labels="^($(IFS='|'; echo "${tools[*]/%/_tests}")|kitio_tests)\$"
known=$(cd "$linux" && ctest -N -L "$labels" | sed -n 's/^ *Test *#[0-9]*: //p')
skips=()
while IFS= read -r line; do
  case "$line" in ''|'#'*) continue ;; esac
  name=${line%%[[:space:]]*}
  why=$(sed 's/^[^[:space:]]*[[:space:]]*//' <<<"$line")
  if ! grep -q -F -x -e "$name" -e "$name  # GetParam() = ${name##*/}" <<<"$known"; then
    echo ".ci/windows-skips.txt names no test: $name" >&2
    exit 1
  fi
  echo "skipped under Wine: $name: $why"
  skips+=("$(sed 's/[][\.*^$+?(){}|/]/\\&/g' <<<"$name")")
done < .ci/windows-skips.txt
exclude='^$'
[ ${#skips[@]} -gt 0 ] && exclude="^($(IFS='|'; echo "${skips[*]}"))( |\$)"
(
  export KIT_BIN_DIR="$PWD/$windows/bin" KIT_LAUNCHER="$wine64" KIT_EXE_SUFFIX=.exe
  # A failing test gets a second run: under load Wine now and then fails
  # to start a program at all (status 1, nothing said, in milliseconds).
  # A fault of the port fails both runs; the first is in the log.
  cd "$linux" && ctest --output-on-failure -j "$jobs" -L "$labels" -E "$exclude" \
    --repeat until-pass:2
)

# The demos and the worked example: the same bytes from the Windows programs
# as from the Linux ones.  The demos' listings of their files (ls -l) are
# compared by mode, size and name.
winebin="$windows/winebin"
rm -rf "$winebin" && mkdir -p "$winebin"
for t in "${tools[@]}"; do
  printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$wine64" "$PWD/$windows/bin/$t.exe" > "$winebin/$t"
  chmod +x "$winebin/$t"
done
normalize() {
  # (nine classes written out: Debian's mawk has no {9})
  awk '/^[-dlcbps][-rwxsStT][-rwxsStT][-rwxsStT][-rwxsStT][-rwxsStT][-rwxsStT][-rwxsStT][-rwxsStT][-rwxsStT]/ { print $1, $5, $NF; next }
       /^total [0-9]+$/ { next }
       /^== demo output is in / { print "== demo output"; next }
       { print }'
}
sh samples/demo.sh "$linux/bin" | normalize > "$windows/demo-linux.txt"
sh samples/demo.sh "$winebin" | normalize > "$windows/demo-windows.txt"
diff -u "$windows/demo-linux.txt" "$windows/demo-windows.txt"
diff -r "$linux/demo" "$windows/demo"
rm -rf "$linux/road-linux" "$windows/road"
sh example/build.sh "$linux/bin" "$linux/road-linux" > "$windows/road-linux.log" 2>&1
sh example/build.sh "$winebin" "$windows/road" > "$windows/road-windows.log" 2>&1
# Wine folds case as Windows does: pbmplain's SHIP.PBM is ship.pbm there,
# converted in place.
if [ -e "$windows/road/SHIP.PBM" ]; then
  echo "the Windows road made SHIP.PBM beside ship.pbm: Wine did not fold case" >&2
  exit 1
fi
cmp "$linux/road-linux/SHIP.PBM" "$windows/road/ship.pbm"
diff -r -x SHIP.PBM -x ship.pbm "$linux/road-linux" "$windows/road"

# The road on Windows: road.cmd of a fresh copy of the zip, run by Wine's
# cmd in a folder whose names Wine looks up without regard to case, as
# Windows does.  spasm-ng is no Windows program here, so the road stops
# before the assembler and says so; every listing must be the Linux road's,
# and every input as it was, but for the drawing that pbmplain converted in
# place (ship.pbm and SHIP.PBM are one file there).
road="$windows/road-cmd"
rm -rf "$road" && mkdir -p "$road/run" "$road/zip"
cmake -E chdir "$road/run" cmake -E tar xf "$PWD/$zip"
cmake -E chdir "$road/zip" cmake -E tar xf "$PWD/$zip"
kit="$road/run/calckit-$version-windows"
ex="$kit/example"
fresh="$road/zip/calckit-$version-windows/example"
folds=$(cd "$ex" && "$wine64" cmd /c "if exist SHIP.PBM echo folded" | tr -d '\r')
if [ "$folds" != folded ]; then
  echo "Wine does not find ship.pbm as SHIP.PBM: the road.cmd check would prove nothing" >&2
  exit 1
fi
status=0
(cd "$kit" && "$wine64" cmd /c road.cmd) > "$road/out.txt" 2> "$road/err.txt" || status=$?
if [ "$status" != 1 ] || ! grep -q "^road: the listings are made, but the assembler spasm-ng is not on PATH" "$road/err.txt"; then
  echo "road.cmd under Wine: status $status, not the stop before the assembler:" >&2
  cat "$road/out.txt" "$road/err.txt" >&2
  exit 1
fi
for f in beep.ASM ship.asm level.asm beep.wav; do cmp "$linux/road-linux/$f" "$ex/$f"; done
cmp "$linux/road-linux/SHIP.PBM" "$ex/ship.pbm"
for f in level.dat beep.wav road-spasm.z80 road.z80; do cmp "$fresh/$f" "$ex/$f"; done
made=$(cd "$ex" && LC_ALL=C ls | tr '\n' ' ')
if [ "$made" != "beep.ASM beep.wav level.asm level.dat road-spasm.z80 road.z80 ship.asm ship.pbm " ]; then
  echo "road.cmd under Wine left in example/: $made" >&2
  exit 1
fi
echo "Windows programs: the demos' and the worked example's output is the Linux programs', byte for byte"
# And to its end, with a stand-in for spasm-ng in the kit's folder (it
# copies the Linux road's image, whose bytes spasm-ng's equal): once saying
# nothing wrong, when ROAD.8xp and ROAD.82P must be the Linux road's; once
# saying an error with status 0, as spasm-ng can, when road.cmd must stop
# before rawprog.
image="$PWD/$linux/road-linux/ROAD.bin"
for say in "" "road-spasm.z80:1: error SE106: Could not find label or macro 'x'"; do
  rm -rf "$road/end" && mkdir -p "$road/end"
  cmake -E chdir "$road/end" cmake -E tar xf "$PWD/$zip"
  endkit="$road/end/calckit-$version-windows"
  cp "$windows/tests/spasm.exe" "$endkit/"
  status=0
  (cd "$endkit" && SPASM_STANDIN_IMAGE="$image" SPASM_STANDIN_SAY="$say" "$wine64" cmd /c road.cmd) > "$road/end-out.txt" 2> "$road/end-err.txt" ||
    status=$?
  if [ -z "$say" ]; then
    if [ "$status" != 0 ] || ! grep -q "^road: made .*ROAD.8xp" "$road/end-out.txt"; then
      echo "road.cmd with spasm-ng under Wine: status $status" >&2
      cat "$road/end-out.txt" "$road/end-err.txt" >&2
      exit 1
    fi
    for f in ROAD.8xp ROAD.82P ROAD.OBJ; do cmp "$linux/road-linux/$f" "$endkit/example/$f"; done
  elif [ "$status" != 1 ] || ! grep -q "^road: spasm-ng said an error" "$road/end-err.txt" ||
       [ -e "$endkit/example/ROAD.8xp" ]; then
    echo "road.cmd went on after spasm-ng said an error: status $status" >&2
    cat "$road/end-out.txt" "$road/end-err.txt" >&2
    exit 1
  fi
done
echo "road.cmd: every listing is the Linux road's, every input as it was (ship.pbm converted in place)"
echo "road.cmd: to the end with spasm-ng ROAD.8xp is the Linux road's; an error spasm-ng says stops it"

# Every text of the Windows programs fits Windows: no --help and no manual
# of the zip sends people to man, a kit page by its section, /dev/null,
# Control-D or the Linux folder of the Z80 routines (kitio/systemwords.txt).
kitpages=$(IFS='|'; echo "${tools[*]}")
linuxwords="man ($kitpages)|($kitpages)\\(1\\)|/dev/null|Control-D|share/calckit"
for t in "${tools[@]}"; do
  help=$("$wine64" "$kit/$t.exe" --help | tr -d '\r')
  if grep -E "$linuxwords" <<<"$help" || grep -E "$linuxwords" "$kit/manuals/$t.txt"; then
    echo "$t: a Linux word in the Windows program's --help or manual (above)" >&2
    exit 1
  fi
done
if ! grep -q 'manuals\\nibpak.txt' <<<"$("$wine64" "$kit/nibpak.exe" --help)"; then
  echo "nibpak.exe --help does not name manuals\\nibpak.txt" >&2
  exit 1
fi
echo "Windows programs: --help and the manuals in Windows' words"

# A new tool, made as a developer makes one, with no other edit
# (toolchain/newtool.sh: picstrip's folder copied to picnew, picnew added to
# KIT_TOOLS), in a scratch copy of the tree: its Windows build (make
# windows, without the tests) and its zip hold picnew.exe and its manual;
# under Wine picnew.exe says the kit's version, says as its --help what
# picstrip.exe says under the new name, and its demo makes what the copy's
# Linux picnew makes, byte for byte.
new="$windows/newtool"
rm -rf "$new" && mkdir -p "$new"
sh toolchain/newtool.sh . "$new/tree" picstrip picnew
cmake -S "$new/tree" -B "$new/win" -DCMAKE_TOOLCHAIN_FILE="$PWD/$new/tree/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DKIT_TESTS=OFF -DKIT_BENCHMARKS=OFF > "$new/win-configure.log"
make -s -C "$new/tree" windows WINDOWS_BUILD="$PWD/$new/win" JOBS="$jobs" > "$new/win-build.log"
cmake -S "$new/tree" -B "$new/linux" -DKIT_TESTS=OFF -DKIT_BENCHMARKS=OFF > "$new/linux-configure.log"
cmake --build "$new/linux" -j "$jobs" --target picnew > "$new/linux-build.log"
if [ "$(tail -n 1 "$new/win/kit-tools.txt")" != picnew ]; then
  echo "$new/win/kit-tools.txt does not end with picnew" >&2
  exit 1
fi
newlisting=$(cmake -E tar tf "$new/win/calckit-$version-windows.zip")
for f in picnew.exe manuals/picnew.txt picstrip.exe manuals/picstrip.txt; do
  if ! grep -qx "calckit-$version-windows/$f" <<<"$newlisting"; then
    echo "the zip of a tree with a new tool lacks $f" >&2
    exit 1
  fi
done
"$wine64" "$new/win/bin/picnew.exe" --version > "$new/version.txt"
printf 'picnew (calckit) %s\r\n' "$version" | cmp - "$new/version.txt"
"$wine64" "$windows/bin/picstrip.exe" --help | sed 's/picstrip/picnew/g; s/PICSTRIP/PICNEW/g' > "$new/help-want.txt"
"$wine64" "$new/win/bin/picnew.exe" --help > "$new/help.txt"
cmp "$new/help-want.txt" "$new/help.txt"
echo picnew > "$new/only.txt"
mkdir -p "$new/win/winebin"
printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$wine64" "$PWD/$new/win/bin/picnew.exe" > "$new/win/winebin/picnew"
chmod +x "$new/win/winebin/picnew"
sh "$new/tree/samples/demo.sh" "$new/linux/bin" "$new/only.txt" | normalize > "$new/demo-linux.txt"
sh "$new/tree/samples/demo.sh" "$new/win/winebin" "$new/only.txt" | normalize > "$new/demo-windows.txt"
grep -q '^== picnew$' "$new/demo-linux.txt"
diff -u "$new/demo-linux.txt" "$new/demo-windows.txt"
diff -r "$new/linux/demo" "$new/win/demo"
echo "a new tool (picstrip copied to picnew, one line in KIT_TOOLS): built, packed and run under Wine as the Linux one"
