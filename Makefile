# Front door of the camera tools.
#   make demo   lay out a simulated camera and show it
#   make test   build and run every suite: host, sanitizers, 32-bit ARM under qemu, and both
#               engines (the sandbox and Debian's kernel under qemu-system-arm) on one eMMC and
#               one NAND scenario
#   make kernel-test   every scenario on both engines
#   make lint   check the formatting of every source file and the manual pages
#   make bench  run the benchmarks (host build)
#   make fuzz   run every libFuzzer harness for FUZZ_SECONDS (60) in a throwaway camera root
#   make install [DESTDIR=...] [PREFIX=...]   the camera programs and the host tools (below)

SHELL := /bin/bash
JOBS ?= $(shell nproc)
DEMO_ROOT ?= build/demo-camera

# Debian packages the build, the simulated camera and the tests use.
PACKAGES := cmake make g++ clang-format googletest libgtest-dev libgmock-dev libbenchmark-dev \
            zlib1g-dev libpng-dev bubblewrap busybox pv lzop gzip e2fsprogs qemu-user \
            g++-arm-linux-gnueabihf binutils time clang libclang-rt-14-dev libsodium-dev minisign \
            qemu-system-arm kmod cpio mtd-utils exfatprogs nlohmann-json3-dev mandoc
# The camera build links libsodium statically from its armhf package, through multiarch.
ARMHF_PACKAGES := libsodium-dev:armhf

PRESETS := default asan armhf
BUILDS := $(addprefix build-,$(PRESETS))
TESTS := $(addprefix test-,$(PRESETS))

FUZZ_SECONDS ?= 60

.PHONY: all deps kernel-image kernel-test demo test lint bench powercut fuzz clean install install-camera install-host $(BUILDS) $(TESTS)

all: build-default

# As root, install what is missing; otherwise name it and stop. Once the armhf architecture is
# added, one of the archive's armhf indexes (the security suite's) may fail to download: the
# update's failure is only reported, and what is needed comes from the indexes that did; only a
# package that cannot be installed fails.
deps:
	@missing=$$(for p in $(PACKAGES) $(ARMHF_PACKAGES); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; \
	  done); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing: $$missing"; \
	    export DEBIAN_FRONTEND=noninteractive; \
	    dpkg --print-foreign-architectures | grep -qx armhf || dpkg --add-architecture armhf || exit 1; \
	    apt-get update -qq || echo "deps: some package indexes could not be fetched; installing from the others"; \
	    apt-get install -y -qq $$missing >/dev/null || { echo "deps: cannot install: $$missing" >&2; exit 1; }; \
	  else \
	    echo "Missing Debian packages (install them as root): $$missing" >&2; exit 1; \
	  fi; \
	fi
	@sim/kernel/fetch_debian.sh $(KERNEL_CACHE)

# The kernel engine's boot files, assembled from the Debian packages that make deps fetched.
KERNEL_CACHE ?= $(or $(CAMSIM_KERNEL_CACHE),/var/cache/camsim-kernel)
KERNEL_BOOT := build/default/kernel
KERNEL_SOURCES := $(wildcard sim/kernel/*) $(wildcard sim/kernel/camera/*)

$(KERNEL_BOOT)/initramfs.cpio.gz: $(KERNEL_SOURCES) $(KERNEL_CACHE)/kernel-package
	sim/kernel/assemble_initramfs.sh $(KERNEL_CACHE) $(KERNEL_BOOT)

kernel-image: deps
	@$(MAKE) --no-print-directory $(KERNEL_BOOT)/initramfs.cpio.gz

$(BUILDS): build-%: deps
	cmake --preset $* >/dev/null
	cmake --build --preset $* -j $(JOBS)

# The ARM suites run with the host build's camsim.
build-armhf: build-default

# The tests spend much of their time waiting (sandboxes starting, the recovery's one-second
# sleeps, qemu): twice as many as there are cores keep the cores busy.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))

$(TESTS): test-%: build-%
	ctest --preset $* -j $(TEST_JOBS) -LE 'powercut|kernel-all'

# The ARM suite includes the parity tests of the kernel engine.
test-armhf: kernel-image

# Every scenario on both engines (make test runs one eMMC and one NAND scenario).
kernel-test: build-armhf kernel-image
	ctest --preset armhf -j $(JOBS) -L kernel

test: test-default test-asan test-armhf

# The demo shows the camera, not the build: it builds only the programs it runs, names each as
# it is done, keeps the build's output in a log and shows it only when the build fails.
DEMO_TARGETS := camsim camsim-standin camshim pixremap adjtool flashrescue fwupgrade fwpack

# The kernel engine's initramfs is assembled while its programs are built; its upgrade starts as
# soon as they are and runs in the background (one core for the VM) while the rest is built and
# the sandbox demos run.
DEMO_KERNEL_TARGETS := camsim camsim-standin fwpack

demo: deps
	@mkdir -p build
	@echo "Building the programs the demo runs: $(DEMO_TARGETS), the ARM fwupgrade and the kernel engine (log: build/demo-build.log)"
	@set -o pipefail; { { $(MAKE) --no-print-directory $(KERNEL_BOOT)/initramfs.cpio.gz & } && \
	    cmake --preset armhf && cmake --build --preset armhf -j $(JOBS) --target fwupgrade && \
	    cmake --preset default && cmake --build --preset default -j $(JOBS) --target $(DEMO_KERNEL_TARGETS) && \
	    wait $$! && sim/demo_kernel.sh start build/default build/armhf $(DEMO_ROOT)-kernel && \
	    cmake --build --preset default -j $(JOBS) --target $(DEMO_TARGETS); } \
	    2>&1 | tee build/demo-build.log \
	    | awk '/Built target/ { sub(/^.*Built target /, ""); if (!seen[$$0]++) print "  built " $$0; fflush() } \
	           /assemble_initramfs/ { print "  built the kernel engine'"'"'s initramfs"; fflush() }' \
	    || { cat build/demo-build.log; exit 1; }
	@DEMO_KERNEL_STARTED=1 sim/demo.sh build/default $(DEMO_ROOT) build/armhf

# Installation, as packaging and image builds expect it: DESTDIR and PREFIX as usual, one CMake
# component each. install-camera puts the ARM build's camera programs (and, with PROJECT=P, the
# camera's /etc/fwupgrade/project) into a staging root, PREFIX /usr by default; install-host
# puts fwpack and camsim (with its shims and stand-ins) on a workstation, PREFIX /usr/local.
CAMERA_PROGRAMS := flashrescue pixremap adjtool fwupgrade
HOST_TOOLS := camsim camsim-standin camshim camshim_armhf fwpack
CAMERA_PREFIX = $(or $(PREFIX),/usr)
HOST_PREFIX = $(or $(PREFIX),/usr/local)

install-camera: deps
	cmake --preset armhf -DCAMERA_PROJECT="$(PROJECT)" >/dev/null
	cmake --build --preset armhf -j $(JOBS) --target $(CAMERA_PROGRAMS)
	DESTDIR="$(DESTDIR)" cmake --install build/armhf --component camera --prefix "$(CAMERA_PREFIX)"

install-host: deps
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS) --target $(HOST_TOOLS)
	DESTDIR="$(DESTDIR)" cmake --install build/default --component host --prefix "$(HOST_PREFIX)"

install: install-camera install-host

SOURCES = $(shell git ls-files '*.cpp' '*.h' 2>/dev/null)

# The manual pages always go through mandoc; their option coverage is checked against the
# programs' usage texts when the host build has the programs (lint builds nothing).
MAN_CHECK_BIN ?= build/default/bin
MAN_CHECK_PROGRAMS := $(addprefix $(MAN_CHECK_BIN)/,fwupgrade fwpack camsim adjtool)

lint: deps
	@clang-format --dry-run -Werror $(SOURCES) && echo "lint: $(words $(SOURCES)) files formatted"
	@if [ "$(wildcard $(MAN_CHECK_PROGRAMS))" = "$(MAN_CHECK_PROGRAMS)" ]; then \
	  tests/man_pages_check.sh $(MAN_CHECK_BIN) man; \
	else \
	  mandoc -Tlint -Wwarning man/*.[18] && \
	    echo "lint: man pages checked by mandoc only: no host build in $(MAN_CHECK_BIN) for the option check"; \
	fi

# The checksum and verification benchmarks interleave their cases in random order and report
# medians: on a shared machine a fixed order lets the clock's drift favour one side.
CRC_BENCH_FLAGS := --benchmark_repetitions=12 --benchmark_enable_random_interleaving=true \
                   --benchmark_report_aggregates_only=true

bench: build-default
	cmake --build --preset default -j $(JOBS) --target benches
	build/default/bin/pref_crc32_bench $(CRC_BENCH_FLAGS)
	build/default/bin/camsim test -- build/default/bin/pref_store_bench
	build/default/bin/camsim test -- build/default/bin/mv4_bench
	bench/pixremap_run.sh build/default
	build/default/bin/fw_crc32_bench $(CRC_BENCH_FLAGS)
	build/default/bin/fw_verify_bench --benchmark_repetitions=6 --benchmark_enable_random_interleaving=true \
	    --benchmark_report_aggregates_only=true 2>/dev/null
	build/default/bin/camsim test -- build/default/bin/fw_write_bench 2>/dev/null
	bench/full_upgrade_run.sh build/default
	$(MAKE) --no-print-directory build-armhf kernel-image
	bench/kernel_upgrade_run.sh build/default build/armhf

# Every cut point of every power-cut scenario, host and ARM (long: see the README).
powercut: build-default build-armhf
	ctest --preset default -L powercut -j $(JOBS)
	ctest --preset armhf -L powercut -j $(JOBS)

# The harnesses are a clang build of their own; they run under the host build's camsim.
fuzz: build-default
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/run_fuzzers.sh

clean:
	rm -rf build
