# Thin front end over CMake.  `make demo` and `make check` are the two
# commands the README promises.
#   make            build everything (the tests and benchmarks too, when
#                   GoogleTest and Google Benchmark are installed)
#   make demo       build only the programs and run each on its samples
#   make check      build everything and run the tests
#   make install    build only the programs and install them under PREFIX
#   make web        build the web page into build-web/ (Emscripten)
#   make serve-web  serve it on http://127.0.0.1:8000/ (WEB_PORT)
#   make bench      build the programs and time their start-up beside `true`
#   make windows    cross-build the Windows programs and their zip
#   make deb        the Debian package calckit_<version>_<arch>.deb in DEB_BUILD
#   make fuzz-long  build the fuzz targets into FUZZ_BUILD (clang) and run the
#                   long campaign, fuzz/long.sh (FUZZ_TIME, FUZZ_JOBS, FUZZ_RUNS)
# make demo and make check first install the Debian packages they need from
# .ci/packages when some are missing (as root; otherwise they print the
# command that would); SETUP=no leaves that out.
# CMAKE_FLAGS go to CMake when BUILD is configured.  BUILD remembers them:
# different ones (none included) configure it afresh, with nothing kept of
# the flags given before.
BUILD ?= build
WEB ?= build-web
WASM ?= build-wasm
WEB_PORT ?= 8000
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
export CMAKE_FLAGS

# The CMAKE_FLAGS that BUILD was last configured with by this Makefile.
FLAGS_FILE = $(BUILD)/make-cmake-flags
WINDOWS_BUILD ?= build-windows
DEB_BUILD ?= build-deb
FUZZ_BUILD ?= build-fuzz
SETUP ?= yes

# What the set-up before configuring installs: make check's packages when
# check is asked for, make demo's when demo is.
ifeq ($(SETUP),no)
SETUP_FOR :=
else ifneq ($(filter check,$(MAKECMDGOALS)),)
SETUP_FOR := check
else ifneq ($(filter demo,$(MAKECMDGOALS)),)
SETUP_FOR := demo
else
SETUP_FOR :=
endif

.PHONY: all setup configure programs demo example check install deb bench windows clean web serve-web fuzz-long

all: configure
	cmake --build $(BUILD) -j $(JOBS)

setup:
	@$(if $(SETUP_FOR),bash .ci/setup $(SETUP_FOR),:)

# A fresh configuration drops the cache and CMake's record of the compilers
# (what cmake --fresh does from CMake 3.24) but keeps what was built.
configure: | setup
	@if [ ! -f $(BUILD)/CMakeCache.txt ]; then \
	  cmake -S . -B $(BUILD) $(CMAKE_FLAGS) && printf '%s\n' "$$CMAKE_FLAGS" > $(FLAGS_FILE); \
	elif [ "$$(cat $(FLAGS_FILE) 2>/dev/null)" != "$$CMAKE_FLAGS" ]; then \
	  echo "CMAKE_FLAGS changed: configuring $(BUILD) afresh"; \
	  rm -rf $(BUILD)/CMakeCache.txt $(BUILD)/CMakeFiles/[0-9]*; \
	  cmake -S . -B $(BUILD) $(CMAKE_FLAGS) && printf '%s\n' "$$CMAKE_FLAGS" > $(FLAGS_FILE); \
	fi

programs: configure
	cmake --build $(BUILD) -j $(JOBS) --target programs

demo: programs
	sh samples/demo.sh $(BUILD)/bin

# The worked example: assets to the TI-83 Plus program $(BUILD)/road/ROAD.8xp
# (needs binutils-z80 and sox).
example: configure
	cmake --build $(BUILD) -j $(JOBS) --target pbmplain spritegen sndpack nibpak rawprog pkgobj
	sh example/build.sh $(BUILD)/bin $(BUILD)/road

# A build without the tests (no GoogleTest) fails here rather than passing.
check: all
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

install: programs
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package, from a build folder of its own (cmake/deb/build.sh).
deb:
	bash cmake/deb/build.sh $(DEB_BUILD) $(JOBS)

bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target bench

# The Windows programs, cross-built with mingw-w64 into $(WINDOWS_BUILD)/bin,
# and the zip of everything a Windows user needs beside them.
windows:
	@test -f $(WINDOWS_BUILD)/CMakeCache.txt || cmake -S . -B $(WINDOWS_BUILD) \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	cmake --build $(WINDOWS_BUILD) --target windowszip

# The fuzz build as CI configures it, then every target until 10^7
# executions (or FUZZ_TIME seconds) on the corpora kept in FUZZ_BUILD.
fuzz-long:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DKIT_FUZZ=ON -DKIT_TESTS=OFF -DKIT_BENCHMARKS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	bash fuzz/long.sh $(FUZZ_BUILD)

# The tools compiled with Emscripten (into $(WASM)) and the page (into $(WEB)).
web:
	JOBS=$(JOBS) sh web/build.sh $(WEB) $(WASM)

# Serves the page on http://127.0.0.1:$(WEB_PORT)/ (any static server will do).
serve-web: web
	python3 -m http.server $(WEB_PORT) --bind 127.0.0.1 --directory $(WEB)

clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD) $(WEB) $(WASM) $(DEB_BUILD)
