# Convenience wrapper around CMake. `make demo` and `make test` are the two
# commands a fresh checkout needs; see README.md.

BUILD   ?= build
PREFIX  ?= /usr/local
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
OUT     ?= out

.PHONY: all build test demo install sanitize fuzz bench clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Makes the bundled sample scene (three bands, 360 lines of 480 pixels) and
# writes each band as a PGM image under $(OUT)/.
demo: build
	@mkdir -p $(OUT)
	$(BUILD)/make_scene $(OUT)/sample.spot
	$(BUILD)/bandpeel -1 $(OUT)/sample.spot > $(OUT)/sample-band1.pgm
	$(BUILD)/bandpeel -2 $(OUT)/sample.spot > $(OUT)/sample-band2.pgm
	$(BUILD)/bandpeel -3 $(OUT)/sample.spot > $(OUT)/sample-band3.pgm
	@echo "Wrote $(OUT)/sample-band1.pgm, $(OUT)/sample-band2.pgm and $(OUT)/sample-band3.pgm"

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(OUT)
