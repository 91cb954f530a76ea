# make        builds build/vorna-notify (and the tests and benchmarks)
# make demo   installs what is missing, builds, runs the notifier on examples/demo
# make test   installs what is missing, builds and runs every test, sanitizer builds included;
#             every stage runs and the failed ones are named at the end
# make fuzz   the long fuzz run: every fuzz target for FUZZ_SECONDS seconds at once,
#             growing its corpus in FUZZ_CORPUS (outside the source tree)
# make install [PREFIX=/usr/local] [DESTDIR=...]  installs the door, its launch script, the docs and the runtime
# make deb     the same files as Debian packages, in build/: vorna-notify for sysops,
#             libtessavane-dev for door programmers
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 600
FUZZ_CORPUS ?= build-fuzz/corpus

.PHONY: all deps demo test test-plain test-asan test-tsan test-fuzz fuzz-build fuzz bench clean install deb

all: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

deps:
	@sh scripts/setup.sh

demo: deps all
	cd examples/demo && ../../$(BUILD)/vorna-notify

# Every stage runs, whatever an earlier one did; the failed ones are named
# at the end and make exits non-zero if any failed.
TEST_STAGES ?= test-plain test-asan test-tsan test-fuzz
test: deps
	@failed=""; \
	for stage in $(TEST_STAGES); do \
	    $(MAKE) --no-print-directory -f $(firstword $(MAKEFILE_LIST)) $$stage || failed="$$failed $$stage"; \
	done; \
	if [ -n "$$failed" ]; then echo "make test: failed:$$failed"; exit 1; fi; \
	echo "make test: every stage passed:" $(TEST_STAGES)

test-plain: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan:
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSAVANE_SANITIZE=address
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-asan --output-on-failure -j $(JOBS)

test-tsan:
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSAVANE_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS)
	ctest --test-dir build-tsan --output-on-failure -j $(JOBS) --no-tests=ignore

fuzz-build:
	CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSAVANE_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS)

test-fuzz: fuzz-build
	ctest --test-dir build-fuzz --output-on-failure -j $(JOBS) --no-tests=ignore

fuzz: deps fuzz-build
	sh scripts/fuzz.sh $(FUZZ_SECONDS) $(FUZZ_CORPUS) build-fuzz

install: all
	cmake --install $(BUILD) --prefix $(PREFIX)

deb: all
	cd $(BUILD) && cpack -G DEB

bench: all
	@for b in $(BUILD)/bench/*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf build build-asan build-tsan build-fuzz
