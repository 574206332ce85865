# Convenience wrapper around CMake. `make demo` and `make test` are the two
# commands a fresh checkout needs; see README.md.

BUILD   ?= build
PREFIX  ?= /usr/local
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
OUT     ?= out
PYTHON  ?= $(shell test -x /usr/bin/python3 && echo /usr/bin/python3 || echo python3)
# the Python the module is built for, as the build found it
MODULE_PYTHON = $(shell sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p' $(BUILD)/CMakeCache.txt 2>/dev/null | grep . || echo $(PYTHON))

FUZZ_SECONDS ?= 60

.PHONY: all build test demo install package sanitize valgrind fuzz fuzz-build bench bench-catalog bench-xarray pictures clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Builds only the program and the scene generator (not the tests), makes the
# bundled sample scene (three bands, 360 lines of 480 pixels) and
# writes each band as a PGM image, bands 3, 2, 1 as a colour PPM, and a
# browse PNG at half size, plain and contrast-stretched, under $(OUT)/;
# then makes a product folder (the
# imagery and its leader) and prints its summary and STAC Item; last, a
# shelf of three products and its catalogue, out/catalogue/index.html.
demo: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target programs
	@mkdir -p $(OUT)
	$(BUILD)/make_scene --pattern land $(OUT)/sample.spot
	$(BUILD)/bandpeel -1 $(OUT)/sample.spot > $(OUT)/sample-band1.pgm
	$(BUILD)/bandpeel -2 $(OUT)/sample.spot > $(OUT)/sample-band2.pgm
	$(BUILD)/bandpeel -3 $(OUT)/sample.spot > $(OUT)/sample-band3.pgm
	$(BUILD)/bandpeel --rgb 0 1 0 0 $(OUT)/sample.spot > $(OUT)/sample-rgb.ppm
	$(BUILD)/bandpeel --rgb --shrink=2 --png 0 1 0 0 $(OUT)/sample.spot > $(OUT)/sample-browse.png
	$(BUILD)/bandpeel --rgb --shrink=2 --stretch --png $(OUT)/sample.spot > $(OUT)/sample-browse-stretched.png
	$(BUILD)/make_scene --pattern land --product $(OUT)/product --lines 360 --pixels 480
	$(BUILD)/bandpeel --info $(OUT)/product/IMAG_01.DAT || true
	$(BUILD)/bandpeel --info=stac $(OUT)/product/IMAG_01.DAT > $(OUT)/product/item.json
	@cat $(OUT)/product/item.json
	@echo "Wrote $(OUT)/sample-band1.pgm, $(OUT)/sample-band2.pgm, $(OUT)/sample-band3.pgm, $(OUT)/sample-rgb.ppm,"
	@echo "the browse images $(OUT)/sample-browse.png and $(OUT)/sample-browse-stretched.png (contrast"
	@echo "stretched), and a product folder $(OUT)/product (IMAG_01.DAT and"
	@echo "its leader LEAD_01.DAT) described above, its STAC Item in $(OUT)/product/item.json"
	@rm -rf $(OUT)/shelf
	@mkdir -p $(OUT)/shelf/1994 $(OUT)/shelf/1999
	$(BUILD)/make_scene --pattern land --product $(OUT)/shelf/1994/toulouse --lines 1500 --pixels 1500 --seed 3
	$(BUILD)/make_scene --pattern land --product $(OUT)/shelf/1994/pan --bands 1 --satellite 1 --lines 2000 \
	  --pixels 2000 --seed 4 --centre 48.85,2.35 --date 19940704103000
	$(BUILD)/make_scene --pattern land --product $(OUT)/shelf/1999/cape-town --bands 4 --satellite 4 --lines 1200 \
	  --pixels 1200 --seed 5 --centre -33.92,18.42 --date 19990110083000
	$(BUILD)/bandpeel --catalog=$(OUT)/catalogue --title="The demo shelf" $(OUT)/shelf
	@echo "Wrote the catalogue of $(OUT)/shelf: open $(OUT)/catalogue/index.html in a browser"
	@echo "The Python module is built by make build (or make test) for the Python the build found; then:"
	@echo "  PYTHONPATH=$(BUILD)/python $(MODULE_PYTHON) -c 'import bandpeel; print(bandpeel.read(\"$(OUT)/sample.spot\", band=2).shape)'"

# The whole test suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer; any report fails the run (but the page's
# timing in a browser, whose catalogue the catalogue tests already cover).
sanitize:
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBANDPEEL_SANITIZE=ON
	cmake --build $(BUILD)-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(BUILD)-asan --output-on-failure -j $(JOBS) -E "page_archive|stac_browser"

# End-to-end runs of a dynamically linked build under valgrind's memcheck
# (reading without an io_uring, whose writes memcheck does not see).
valgrind:
	cmake -S . -B $(BUILD)-valgrind -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBANDPEEL_STATIC=OFF -DBUILD_TESTING=OFF \
	  -DBANDPEEL_PYTHON=OFF -DBANDPEEL_IO_URING=OFF
	cmake --build $(BUILD)-valgrind -j $(JOBS)
	tests/valgrind_runs.sh $(BUILD)-valgrind

# The libFuzzer target (clang), run for FUZZ_SECONDS on seeds made by the
# scene generator. A failing input is left in $(BUILD)-fuzz/crashes/; copy it
# to tests/crashers/ so that `make test` replays it from then on.
fuzz-build:
	cmake -S . -B $(BUILD)-fuzz -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBANDPEEL_FUZZ=ON
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target fuzz_convert make_scene

fuzz: fuzz-build
	fuzz/run.sh $(BUILD)-fuzz $(FUZZ_SECONDS)

# Wall time against cat and GDAL, and peak memory; see bench/run.sh.
bench: build
	bench/run.sh $(BUILD)

# A catalogue of a 2 GB shelf against sha256sum and GDAL, see bench/catalog.sh;
# then of 10,000 and 100,000 small scenes, see bench/archive.sh, and the
# page of 100,000 in Chromium, see bench/page.py.
bench-catalog: build
	bench/catalog.sh $(BUILD)
	bench/archive.sh $(BUILD)
	$(PYTHON) bench/page.py $(BUILD)

# A band into xarray against rioxarray; see bench/xarray_read.py.
bench-xarray: build
	$(PYTHON) bench/xarray_read.py $(BUILD)

# The README's pictures, from the demo's scene and shelf (needs python3-pil
# and chromium).
pictures: demo
	tools/make_pictures.sh $(BUILD) $(OUT)

# A prefix under the home folder puts the Python module in Python's user
# site (~/.local/lib/python3.11/site-packages), where python3 looks without
# being told; any other prefix, under the prefix.
install: build
	@case "$(abspath $(PREFIX))/" in \
	  "$(HOME)"/*) dir=$$($(PYTHON) -m site --user-site 2>/dev/null) ;; \
	  *) dir= ;; \
	esac; \
	cmake -S . -B $(BUILD) -DBANDPEEL_PYTHON_DIR="$$dir" >/dev/null
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package, $(BUILD)/bandpeel_<version>_<arch>.deb (CPack).
package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(OUT)
