# Two commands do everything on a fresh machine: `make demo` and `make check`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
WIN_BUILD  ?= build-windows
TSAN_BUILD ?= build-tsan
PREFIX     ?= /usr/local
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)

FUZZ_BUILD   ?= build-fuzz
FUZZ_CXX     ?= clang++
FUZZ_SECONDS ?= 60
FUZZ_TARGETS  = statements loader script listing names run
FUZZ_RUNS     = $(addprefix fuzz-,$(FUZZ_TARGETS))

.PHONY: all build check check-asan check-tsan windows check-windows demo bench install uninstall deb clean fuzz fuzz-build $(FUZZ_RUNS)

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# The tests need GoogleTest: configure again, so that one installed since
# the first configuration is found, and say what is missing when it is not.
# $(1): the build directory, $(2): what the tests run under.
define run_tests
	@cmake -S . -B $(1) >/dev/null
	@if ! grep -q '^TRALVIK_TESTS:INTERNAL=ON' $(1)/CMakeCache.txt; then \
	    echo "make $@: the tests need GoogleTest; install it (on Debian: apt-get install libgtest-dev) and run make $@ again" >&2; \
	    exit 1; \
	fi
	cmake --build $(1) -j $(JOBS)
	cd $(1) && $(2) ctest --output-on-failure -j $(JOBS)
endef

check: build
	$(call run_tests,$(BUILD),)

$(ASAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTRALVIK_SANITIZE=ON

check-asan: $(ASAN_BUILD)/CMakeCache.txt
	$(call run_tests,$(ASAN_BUILD),ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1)

# The threads that read ahead of the walk under ThreadSanitizer: any report
# fails the run (and the tests that compare runs on one thread and many).
$(TSAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTRALVIK_TSAN=ON

check-tsan: $(TSAN_BUILD)/CMakeCache.txt
	$(call run_tests,$(TSAN_BUILD),TSAN_OPTIONS="halt_on_error=1 exitcode=66")

# Windows: tralvik.exe cross-built with mingw-w64, its tests run under wine.
$(WIN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DTRALVIK_LINUX_BINARY=$(abspath $(BUILD))/tralvik

windows: $(WIN_BUILD)/CMakeCache.txt
	cmake --build $(WIN_BUILD) -j $(JOBS) --target tralvik

# The cross-host test runs the Linux build too.
check-windows: $(WIN_BUILD)/CMakeCache.txt build
	cmake --build $(WIN_BUILD) -j $(JOBS)
	sh tests/windows/run.sh $(WIN_BUILD) $(JOBS)

# The tour prints its own output only: the build's messages go to a log,
# shown only when the build fails.
demo:
	@if [ ! -f $(BUILD)/CMakeCache.txt ]; then \
	    mkdir -p $(BUILD); \
	    cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX) > $(BUILD)/configure.log 2>&1 || \
	        { cat $(BUILD)/configure.log; exit 1; }; \
	fi
	@cmake --build $(BUILD) -j $(JOBS) --target tralvik > $(BUILD)/demo-build.log 2>&1 || \
	    { cat $(BUILD)/demo-build.log; exit 1; }
	@sh demo/run.sh $(BUILD)/tralvik

bench: build
	sh bench/run.sh $(BUILD)/tralvik $(BENCH_ARGS)

# Installing needs the program only, not the test programs. The binary is
# stripped; the directories that the installation makes are noted, so that
# uninstall removes them again and nothing else.
INSTALLED_FILES = bin/tralvik share/tralvik/tralvik.txt share/man/man1/tralvik.1 \
	share/bash-completion/completions/tralvik share/doc/tralvik/README.md share/doc/tralvik/scripts.md \
	share/doc/tralvik/LICENSE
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

# The Debian package, built from a copy of the sources in $(BUILD)/deb (the
# package tools write their results beside the source directory), checked
# with lintian (any error or warning fails), and left as $(BUILD)/tralvik_<version>_<arch>.deb.
DEB_DIR = $(BUILD)/deb

deb:
	rm -rf $(DEB_DIR)
	mkdir -p $(DEB_DIR)/tralvik
	tar -cf - --exclude=./.git --exclude='./build*' --exclude=./demo/out --exclude=./bench/out \
	    --exclude='./$(BUILD)' --exclude='./$(ASAN_BUILD)' --exclude='./$(FUZZ_BUILD)' . | tar -xf - -C $(DEB_DIR)/tralvik
	cd $(DEB_DIR)/tralvik && DEB_BUILD_OPTIONS="parallel=$(JOBS)" dpkg-buildpackage -us -uc -b
	lintian --fail-on error,warning $(DEB_DIR)/tralvik_*.deb
	cp $(DEB_DIR)/tralvik_*.deb $(BUILD)/
	dpkg-deb -c $(BUILD)/tralvik_*.deb

# The fuzz targets (clang with libFuzzer and the sanitizers): `make fuzz`
# runs each for FUZZ_SECONDS, `make -j6 fuzz` all at once, `make
# fuzz-script` one. Each starts from its seeds in fuzz/corpus/<target>
# (read only) and keeps what it finds in $(FUZZ_BUILD)/corpus/<target>; a
# crash, leak, hang or failed check is kept in $(FUZZ_BUILD)/findings and
# fails the run.
$(FUZZ_BUILD)/CMakeCache.txt:
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRALVIK_FUZZ=ON

fuzz-build: $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: $(FUZZ_RUNS)

$(FUZZ_RUNS): fuzz-%: fuzz-build
	@mkdir -p $(FUZZ_BUILD)/corpus/$* $(FUZZ_BUILD)/findings
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	$(FUZZ_BUILD)/fuzz/fuzz_$* $(FUZZ_BUILD)/corpus/$* fuzz/corpus/$* \
	    $(if $(wildcard fuzz/dict/$*.dict),-dict=fuzz/dict/$*.dict,$(if $(filter statements,$*),-dict=fuzz/dict/settings.dict)) \
	    -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 -close_fd_mask=2 -print_final_stats=1 \
	    -artifact_prefix=$(abspath $(FUZZ_BUILD))/findings/$*-

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(WIN_BUILD)
