# The two set-up commands: `make run` and `make test`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS    ?= 1
PYTHON     := /usr/bin/python3
JOBS       ?= $(shell nproc)
# GUI tests need an X display: without one, run them inside a virtual one.
XRUN       := $(if $(DISPLAY),,xvfb-run -a -s "-screen 0 1600x1000x24")
export GDK_BACKEND := x11

.DELETE_ON_ERROR:

.PHONY: all deps build run sample-results test test-cpp test-python test-asan test-asan-parsers fuzz bench pictures clean

all: build

deps:
	@bash tools/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

SAMPLE := $(BUILD)/sample-results

# Opens the viewer on FDIR, or on sample results generated into $(SAMPLE). It
# builds only what it runs. The sample results are a file target of their own
# (remade whenever md_sample is newer than them), asked for by a second make
# once md_sample exists, so that make itself compares the two files' times.
run: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target quorvex md_sample
	@if [ -z "$(FDIR)" ]; then $(MAKE) --no-print-directory sample-results BUILD=$(BUILD); fi
	@if [ -z "$$DISPLAY" ]; then \
		echo "No display (DISPLAY is not set): the window cannot open; writing the default view to a PNG instead."; \
		$(BUILD)/quorvex/quorvex --batch --fdir "$(or $(FDIR),$(SAMPLE))" --savefigure $(abspath $(BUILD))/default-view.png \
			| grep '^Wrote '; \
	else \
		$(BUILD)/quorvex/quorvex --fdir "$(or $(FDIR),$(SAMPLE))"; fi

sample-results: $(SAMPLE)/simulation_header

$(SAMPLE)/simulation_header: $(BUILD)/tools/md_sample
	$(BUILD)/tools/md_sample $(SAMPLE) --molecules 800
	@touch $@

# CTest runs everything: the C++ tests, the GUI tests, the pytest suite and make run.
test: build
	cd $(BUILD) && $(XRUN) ctest --output-on-failure -j $(JOBS)

# The README's pictures of the window, taken by the GUI test that checks them.
pictures: build
	cd $(BUILD)/tests/visualiser && $(XRUN) ./visualiser_visuals_test --gtest_filter='*Screenshots*'
	cp $(BUILD)/tests/visualiser/screenshots/profile.png docs/viewer-profile.png
	cp $(BUILD)/tests/visualiser/screenshots/contour.png docs/viewer-contour.png
	cd $(BUILD)/tests/visualiser && $(XRUN) ./visualiser_errors_test --gtest_filter='*Screenshot*'
	cp $(BUILD)/tests/visualiser/screenshots/errors.png docs/viewer-errors.png
	cd $(BUILD)/tests/visualiser && $(XRUN) ./visualiser_molview_test --gtest_filter='*TagsColour*'
	cp $(BUILD)/tests/visualiser/screenshots/molecules.png docs/viewer-molecules.png

test-cpp:
	cd $(BUILD) && $(XRUN) ctest --output-on-failure -j $(JOBS) -E '^pytest_|^make_run'

test-python:
	QV_BUILD=$(abspath $(BUILD)) $(XRUN) $(PYTHON) -m pytest -q tests/python

test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		$(XRUN) ctest --output-on-failure -j $(JOBS)

# The tests of everything that reads outside input (core, MD, OpenFOAM, the
# reader contract, the fuzz replay), built alone with both sanitizers: CI runs it
# after `make test`.
test-asan-parsers: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS) --target parser_tests
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS) -L parsers

# libFuzzer on every parser of outside input, FUZZ_SECONDS each (FUZZ_JOBS side by side), in its own
# build (clang, AddressSanitizer and UndefinedBehaviorSanitizer); findings go to
# tests/data/<format>/bad/fuzz/<target>/ (see docs/fuzzing.md).
fuzz:
	@bash tools/install-deps.sh --fuzz
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DQV_FUZZ=ON -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(FUZZ_JOBS) bash fuzz/run.sh $(FUZZ_BUILD)

bench: build
	QV_BUILD=$(abspath $(BUILD)) $(PYTHON) bench/run_all.py

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
