# The two commands of the README:
#   make run     set-up when needed, then Merivel200 on the bundled example (dist/settings.ini)
#   make test    set-up when needed, then every test (GoogleTest and pytest)
# and their helper:
#   make setup   Debian packages, configure, build, install into dist/
# BUILD and DIST choose other folders; WERROR=ON turns warnings into errors.

PYTHON ?= /usr/bin/python3.11
BUILD  ?= build
DIST   ?= dist
WERROR ?= OFF
JOBS   ?= $(shell nproc 2>/dev/null || echo 4)

.PHONY: run setup packages configure build install test bench clean

setup: packages install

packages:
	sh scripts/setup-debian.sh

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release \
	  -DPython3_EXECUTABLE=$(PYTHON) \
	  -DCMAKE_INSTALL_PREFIX=$(abspath $(DIST)) \
	  -DMERIVEL_WERROR=$(WERROR)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

install: build
	cmake --install $(BUILD)

run: setup
	$(DIST)/Merivel200

test: setup
	ctest --test-dir $(BUILD) --output-on-failure

bench: install
	MERIVEL_DIST=$(abspath $(DIST)) $(PYTHON) bench/run_all.py

clean:
	rm -rf $(BUILD) $(DIST)
