# make run   - set up what is missing, build, and start the application
# make test  - set up what is missing, build, and run every test
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all bootstrap configure build web run test bench package clean

all: build

bootstrap:
	@scripts/bootstrap

$(BUILD)/CMakeCache.txt:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

configure: $(BUILD)/CMakeCache.txt

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The local web app's standalone server, rebuilt when missing or stale.
web:
	@if scripts/nextjs-stale; then npm run --silent build:nextjs; fi

run: bootstrap build web
	@$(BUILD)/bin/tessaryn-vanta-desktop

test: bootstrap build web
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# Speed and memory against a minimal shell and Chromium (bench/README.md).
bench: bootstrap
	@bench/bootstrap && bench/run

# A .deb of the installed layout under /usr.
package: bootstrap build web
	@cd $(BUILD) && cpack -G DEB >/dev/null && ls $(CURDIR)/$(BUILD)/*.deb

clean:
	@rm -rf $(BUILD)
