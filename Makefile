# Two set-up commands for a fresh machine: `make run` and `make test`.
SAN ?= 0
JOBS ?= $(shell nproc)
ifeq ($(SAN),1)
BUILD ?= build-san
CMAKE_FLAGS += -DQV_SANITIZE=ON -DQV_BUILD_BENCH=OFF
else
BUILD ?= build
endif

.PHONY: deps configure build test run clean

deps:
	@bash tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Tests that open windows get a virtual display when none is present.
test: build
	@bash tools/run-tests.sh $(BUILD) $(JOBS)

run: build
	@bash tools/run-main.sh $(BUILD)

clean:
	rm -rf build build-san
