# Thin front end over CMake.  `make demo` and `make check` are the two
# commands the README promises.
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all configure demo example check install clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

configure:
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

demo: all
	sh samples/demo.sh $(BUILD)/bin

# The worked example: assets to the TI-83 Plus program $(BUILD)/road/ROAD.8xp
# (needs binutils-z80 and sox).
example: configure
	cmake --build $(BUILD) -j $(JOBS) --target pbmplain spritegen sndpack nibpak rawprog pkgobj
	sh example/build.sh $(BUILD)/bin $(BUILD)/road

check: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

install: all
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)
