# Two commands do everything on a fresh machine: `make demo` and `make check`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
WIN_BUILD  ?= build-windows
PREFIX     ?= /usr/local
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build check check-asan windows check-windows demo bench install uninstall clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

check: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

$(ASAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTRALVIK_SANITIZE=ON

check-asan: $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# Windows: tralvik.exe cross-built with mingw-w64, its tests run under wine.
$(WIN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release

windows: $(WIN_BUILD)/CMakeCache.txt
	cmake --build $(WIN_BUILD) -j $(JOBS) --target tralvik

# The cross-host test runs the Linux build too.
check-windows: $(WIN_BUILD)/CMakeCache.txt build
	cmake --build $(WIN_BUILD) -j $(JOBS)
	sh tests/windows/run.sh $(WIN_BUILD) $(JOBS)

demo: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target tralvik
	sh demo/run.sh $(BUILD)/tralvik

bench: build
	sh bench/run.sh $(BUILD)/tralvik $(BENCH_ARGS)

# Installing needs the program only, not the test programs.
install: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target tralvik
	cmake --install $(BUILD) --prefix $(PREFIX)

uninstall:
	rm -f $(DESTDIR)$(PREFIX)/bin/tralvik $(DESTDIR)$(PREFIX)/bin/tralvik.txt $(DESTDIR)$(PREFIX)/share/man/man1/tralvik.1

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(WIN_BUILD)
