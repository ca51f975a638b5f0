# Two commands do everything on a fresh machine: `make demo` and `make check`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
PREFIX     ?= /usr/local
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build check check-asan check-tsan demo bench install uninstall clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# The tests need GoogleTest: configure again, so that one installed since
# the first configuration is found, and say what is missing when it is not.
check: build
	@cmake -S . -B $(BUILD) >/dev/null
	@if ! grep -q '^TRALVIK_TESTS:INTERNAL=ON' $(BUILD)/CMakeCache.txt; then \
	    echo "make check: the tests need GoogleTest; install it (on Debian: apt-get install libgtest-dev) and run make check again" >&2; \
	    exit 1; \
	fi
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

$(ASAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTRALVIK_SANITIZE=ON

check-asan: $(ASAN_BUILD)/CMakeCache.txt
	@cmake -S . -B $(ASAN_BUILD) >/dev/null
	@if ! grep -q '^TRALVIK_TESTS:INTERNAL=ON' $(ASAN_BUILD)/CMakeCache.txt; then \
	    echo "make check-asan: the tests need GoogleTest; install it (on Debian: apt-get install libgtest-dev) and run make check-asan again" >&2; \
	    exit 1; \
	fi
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# The threads that read ahead of the walk under ThreadSanitizer: any report
# fails the run (and the tests that compare runs on one thread and many).
$(TSAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTRALVIK_TSAN=ON

check-tsan: $(TSAN_BUILD)/CMakeCache.txt
	@cmake -S . -B $(TSAN_BUILD) >/dev/null
	@if ! grep -q '^TRALVIK_TESTS:INTERNAL=ON' $(TSAN_BUILD)/CMakeCache.txt; then \
	    echo "make check-tsan: the tests need GoogleTest; install it (on Debian: apt-get install libgtest-dev) and run make check-tsan again" >&2; \
	    exit 1; \
	fi
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 exitcode=66" ctest --output-on-failure -j $(JOBS)

demo: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target tralvik
	sh demo/run.sh $(BUILD)/tralvik

bench: build
	sh bench/run.sh $(BUILD)/tralvik $(BENCH_ARGS)

# Installing needs the program only, not the test programs. The binary is
# stripped; the directories that the installation makes are noted, so that
# uninstall removes them again and nothing else.
INSTALLED_FILES = bin/tralvik share/tralvik/tralvik.txt share/man/man1/tralvik.1 \
	share/bash-completion/completions/tralvik share/doc/tralvik/README.md share/doc/tralvik/scripts.md
INSTALLED_DIRS = share/doc/tralvik share/doc share/bash-completion/completions share/bash-completion \
	share/man/man1 share/man share/tralvik share bin
MADE_DIRS = $(BUILD)/install-made-dirs

install: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target tralvik
	@for d in $(INSTALLED_DIRS); do [ -d "$(DESTDIR)$(PREFIX)/$$d" ] || echo "$$d"; done >> $(MADE_DIRS)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix $(PREFIX) --strip

uninstall:
	cd "$(DESTDIR)$(PREFIX)" && rm -f $(INSTALLED_FILES)
	@-rmdir "$(DESTDIR)$(PREFIX)/share/tralvik" "$(DESTDIR)$(PREFIX)/share/doc/tralvik" 2>/dev/null
	@if [ -f $(MADE_DIRS) ]; then \
	    for d in $(INSTALLED_DIRS); do \
	        if grep -qx "$$d" $(MADE_DIRS); then rmdir "$(DESTDIR)$(PREFIX)/$$d" 2>/dev/null || true; fi; \
	    done; \
	    rm -f $(MADE_DIRS); \
	fi

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
