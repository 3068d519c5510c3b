# Thin front end over CMake.  `make demo` and `make check` are the two
# commands the README promises.
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

WINDOWS_BUILD ?= build-windows

.PHONY: all configure demo check install clean windows

all: configure
	cmake --build $(BUILD) -j $(JOBS)

configure:
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

demo: all
	sh samples/demo.sh $(BUILD)/bin

check: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

install: all
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Windows programs, cross-built with mingw-w64 into $(WINDOWS_BUILD)/bin,
# and the zip of everything a Windows user needs beside them.
windows:
	@test -f $(WINDOWS_BUILD)/CMakeCache.txt || cmake -S . -B $(WINDOWS_BUILD) \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target windowszip

clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD)
