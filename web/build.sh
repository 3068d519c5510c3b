#!/bin/sh
# Builds the kit's web page: every tool of the kit compiled with Emscripten
# from its own main.cc and core library (the project's CMake description,
# configured with emcmake), then the page itself.
#   sh web/build.sh [PAGEDIR [WASMDIR]]
# PAGEDIR (default build-web) receives the page, ready for any static host;
# WASMDIR (default build-wasm) holds the Emscripten build.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
page=${1:-$root/build-web}
wasm=${2:-$root/build-wasm}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
# Debian's emscripten runs its optimizer with the system's Node.js, which
# finds acorn there.
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"

for cmd in emcmake em++ node; do
  command -v "$cmd" >/dev/null 2>&1 || {
    echo "web/build.sh: $cmd not found (Debian packages emscripten and nodejs)" >&2
    exit 1
  }
done

# The page runs `kit`, every tool in one WebAssembly module
# (web/multicall.cmake): its glue is a factory `kitTool` that makes a fresh
# instance per run (MODULARIZE), started by callMain; files live in the
# memory file system.  Each tool is also built alone, as one JavaScript
# file with its WebAssembly inside (SINGLE_FILE): the form the page had
# first, which the browser test measures the page against.
linkflags="-sMODULARIZE=1 -sEXPORT_NAME=kitTool -sINVOKE_RUN=0 -sEXIT_RUNTIME=1"
linkflags="$linkflags -sALLOW_MEMORY_GROWTH=1 -sSINGLE_FILE=1 -sENVIRONMENT=worker,node"
linkflags="$linkflags -sEXPORTED_RUNTIME_METHODS=FS,callMain -sEXPORTED_FUNCTIONS=_main,_umask"
# C++ exceptions are caught as in the native programs (Emscripten's default
# is to abort at the first throw): pkgobj reports its run-time errors and
# kitio an exhausted memory through them.
linkflags="$linkflags -fexceptions"

mkdir -p "$wasm" "$page"
wasm=$(cd "$wasm" && pwd)
page=$(cd "$page" && pwd)
emcmake cmake -S "$root" -B "$wasm" -DKIT_TESTS=OFF -DKIT_BENCHMARKS=OFF \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-fexceptions "-DCMAKE_EXE_LINKER_FLAGS=$linkflags" \
  "-DCMAKE_PROJECT_calckit_INCLUDE=$root/web/multicall.cmake" >"$wasm/configure.log" 2>&1 || {
  cat "$wasm/configure.log" >&2
  exit 1
}
# The kit's tools, as the build lists them.
tools=$(cat "$wasm/kit-tools.txt")
[ -n "$tools" ] || { echo "web/build.sh: $wasm lists no tools" >&2; exit 1; }
# shellcheck disable=SC2086  # one word per tool
cmake --build "$wasm" -j "$jobs" --target kit $tools

# The worked example's road, run by the page's own module (web/tool.js runs
# one as a shell command) with example/build.sh itself: the page's default
# road bundles its beep.wav (made by sox) and its ROAD.bin (assembled by
# binutils-z80 from the listings the programs wrote).
for cmd in sox z80-unknown-coff-as; do
  command -v "$cmd" >/dev/null 2>&1 || {
    echo "web/build.sh: $cmd not found: the page bundles the example's road (Debian packages sox and binutils-z80)" >&2
    exit 1
  }
done
rm -rf "$wasm/roadbin" "$wasm/road"
mkdir -p "$wasm/roadbin"
for tool in $tools; do
  printf '#!/bin/sh\nexec node "%s" "%s" %s "$@"\n' "$root/web/tool.js" "$wasm/bin/kit.js" "$tool" >"$wasm/roadbin/$tool"
  chmod +x "$wasm/roadbin/$tool"
done
sh "$root/example/build.sh" "$wasm/roadbin" "$wasm/road" >"$wasm/road.log" 2>&1 || {
  cat "$wasm/road.log" >&2
  echo "web/build.sh: the example's road failed with the page's programs" >&2
  exit 1
}

node "$root/web/bundle.js" "$root" "$wasm" "$page" "$wasm/road"
echo "web page in $page (open index.html, or: make serve-web)"
