#!/bin/bash
# The Wine stage of CI, also runnable by hand after `make check`:
#   bash .ci/windows.sh [LINUX_BUILD [WINDOWS_BUILD]]
# Cross-builds the Windows programs and their zip, checks the zip, runs the
# end-to-end tests of LINUX_BUILD against the .exe files under Wine (less the
# cases in testsupport/windows-skips.txt) and compares the demos' output of
# the Windows programs with the Linux programs', byte for byte.
set -euo pipefail
cd "$(dirname "$0")/.."
linux=${1:-build}
windows=${2:-build-windows}
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8
read -r -a tools <<<"$(sed -n 's/^set(KIT_TOOLS \(.*\))$/\1/p' CMakeLists.txt)"
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  echo "warning: SOURCE_DATE_EPOCH is not set; nibpak's banner (its build date) will differ" \
       "unless $linux was built within the same second" >&2
fi

make windows WINDOWS_BUILD="$windows" JOBS="$jobs"

# The zip: every program, every manual as text, the Z80 routines and guide.
version=$(sed -n 's/^project(calckit VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zip="$windows/calckit-$version-windows.zip"
listing=$(cmake -E tar tf "$zip")
want=(README.md z80/README.md)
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
    echo "testsupport/windows-skips.txt names no test: $name" >&2
    exit 1
  fi
  echo "skipped under Wine: $name: $why"
  skips+=("$(sed 's/[][\.*^$+?(){}|/]/\\&/g' <<<"$name")")
done < testsupport/windows-skips.txt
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
diff -r "$linux/road-linux" "$windows/road"
echo "Windows programs: the demos' and the worked example's output is the Linux programs', byte for byte"
