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

# ---- Benchmarks, install and packages ----
PREFIX ?= /usr/local

.PHONY: bench install package

# Measures the analysis in process and whole runs against their references.
bench:
	bash bench/run.sh

# Installs the program and its manual page under PREFIX.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package of the native build, in $(BUILD).
package: build
	cd $(BUILD) && cpack -G DEB

# The zip of the Windows program, in $(BUILD_WIN32), from the Windows build.
BUILD_WIN32 ?= build-win32
.PHONY: package-windows
package-windows: windows
	cd $(BUILD_WIN32) && cpack -G ZIP
