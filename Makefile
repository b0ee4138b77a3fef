# Thin wrapper over CMake for the common commands.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run test clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

# Builds the tool and runs it on the bundled example.
run: build
	$(BUILD)/pakpeek $(BUILD)/example/sample-win32.exe

# Builds everything and runs every test.
test: build
	ctest --test-dir $(BUILD) --output-on-failure

clean:
	rm -rf $(BUILD)

# The 32-bit Windows console build: cross-built with mingw-w64, tested under
# Wine. The unit tests are cross-built and run under Wine; the end-to-end
# tests are the native runner driving the .exe through PAKPEEK_COMMAND.
BUILD_WIN32 ?= build-win32
WIN32_DIR = $(abspath $(BUILD_WIN32))
# A private, quiet, 32-bit Wine prefix that never asks anything: no debug
# channels on stderr, no offer to install Mono or Gecko.
WINE_ENV = WINEPREFIX=$(WIN32_DIR)/wine WINEARCH=win32 WINEDEBUG=-all \
  WINEDLLOVERRIDES='mscoree,mshtml='

.PHONY: windows test-windows

windows:
	cmake -S . -B $(BUILD_WIN32) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
	  -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_WIN32) -j $(JOBS) --target pakpeek

test-windows: windows build
	cmake --build $(BUILD_WIN32) -j $(JOBS)
	env $(WINE_ENV) wineboot -i
	env $(WINE_ENV) ctest --test-dir $(BUILD_WIN32) --output-on-failure
	env $(WINE_ENV) PAKPEEK_COMMAND="wine $(WIN32_DIR)/pakpeek.exe" \
	  PAKPEEK_PATH_STYLE=windows \
	  PAKPEEK_WIN32_HELPER="wine $(WIN32_DIR)/pakpeek_win32_helper.exe" \
	  $(BUILD)/pakpeek_e2e
