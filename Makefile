# Thin front end over CMake.  `make demo` and `make check` are the two
# commands the README promises; `make web` builds the web page.
BUILD ?= build
WEB ?= build-web
WASM ?= build-wasm
WEB_PORT ?= 8000
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all configure demo check install clean web serve-web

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

# The tools compiled with Emscripten (into $(WASM)) and the page (into $(WEB)).
web:
	JOBS=$(JOBS) sh web/build.sh $(WEB) $(WASM)

# Serves the page on http://127.0.0.1:$(WEB_PORT)/ (any static server will do).
serve-web: web
	python3 -m http.server $(WEB_PORT) --bind 127.0.0.1 --directory $(WEB)

clean:
	rm -rf $(BUILD) $(WEB) $(WASM)
