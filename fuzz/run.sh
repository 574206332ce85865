#!/usr/bin/env bash
# fuzz/run.sh BUILD_DIR SECONDS: makes seeds with the scene generator, adds
# the kept corpus (fuzz/corpus/) and the regressions (tests/crashers/), then
# fuzzes for SECONDS. Exits non-zero on any crash, leak, timeout or unsound
# outcome. To keep what a long run found:
#   BUILD_DIR/fuzz/fuzz_convert -merge=1 fuzz/corpus BUILD_DIR/corpus
set -euo pipefail
build=$1
seconds=$2
seeds=$build/seeds
corpus=$build/corpus
crashes=$build/crashes
mkdir -p "$seeds" "$corpus" "$crashes"

gen=$build/make_scene
$gen --lines 3 --pixels 16 "$seeds/colour"
$gen --lines 2 --pixels 8 --bands 1 --mono --others "$seeds/mono-others"
$gen --lines 4 --pixels 40 --others --pattern noise --seed 3 "$seeds/noise-others"
$gen --lines 6 --pixels 5 --bands 2 --pattern ramp "$seeds/two-bands"
$gen --lines 1 --pixels 1 --bands 1 "$seeds/one-pixel"
cp tests/crashers/* fuzz/corpus/* "$seeds/" 2>/dev/null || true

# An input runs many conversions (compressed and spoilt copies, the
# summary, band 1 to the end); a wide scene's TIFF among them takes up to
# a second under the sanitizers, and more on a busy machine, so a hang is
# what takes longer than 10 s.
"$build/fuzz/fuzz_convert" -max_total_time="$seconds" -timeout=10 -max_len=8192 -print_final_stats=1 \
  -artifact_prefix="$crashes/" "$corpus" "$seeds" 2>&1 | tail -n 25
