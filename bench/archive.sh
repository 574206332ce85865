#!/usr/bin/env bash
# bench/archive.sh [BUILD_DIR]: the catalogue of an archive's number of
# scenes: 10,000 and 100,000 small generated products (16 x 16 pixels,
# three or four bands or one, a few damaged, gzipped or leaderless; made once, outside the
# timed part), one and two at a time: scenes a second, peak memory (the
# largest resident set), and a second run over the unchanged shelf, which
# reads no imagery. The page cache is warm: every command runs once before
# it is timed.
#
# BENCH_DIR picks the shelves' parent folder (default /tmp; 100,000
# products take 2 GB); BENCH_RUNS the timed runs a command (default 3);
# BENCH_MANY the shelves' sizes (default "10000 100000").
set -euo pipefail
build=${1:-build}
runs=${BENCH_RUNS:-3}
sizes=${BENCH_MANY:-"10000 100000"}
command -v hyperfine >/dev/null || { echo "bench: hyperfine is needed (Debian package hyperfine)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "bench: GNU time is needed (Debian package time)" >&2; exit 1; }
bin=$(realpath "$build/bandpeel")
gen=$(realpath "$build/make_scene")
work=$(mktemp -d "${BENCH_DIR:-/tmp}/bandpeel-archive.XXXXXX")
trap 'rm -rf "$work"' EXIT

# the largest resident set of a command, in kB
# (the generator's shelves hold a few damaged scenes: the catalogue's
# status is 1, which the timings take as they come)
peak() { /usr/bin/time -f %M -o "$work/rss" "$@" || [ $? = 1 ]; cat "$work/rss"; }

: > "$work/rows"
for n in $sizes; do
  shelf=$work/shelf-$n
  out=$work/catalogue-$n
  "$gen" --shelf "$shelf" "$n" --lines 16 --pixels 16 --compact
  for j in 1 2; do
    hyperfine -i --warmup 1 --runs "$runs" --prepare "rm -rf $out" --export-json "$work/$n-$j.json" \
      -n "bandpeel --catalog -j $j, $n scenes" "$bin -q --catalog=$out -j $j $shelf" >/dev/null
    rm -rf "$out"
    echo "$n $j first $(peak "$bin" -q --catalog="$out" -j "$j" "$shelf")" >> "$work/rows"
  done
  hyperfine -i --warmup 1 --runs "$runs" --export-json "$work/$n-again.json" \
    -n "bandpeel --catalog again, unchanged, $n scenes" "$bin -q --catalog=$out -j 2 $shelf" >/dev/null
  echo "$n 2 again $(peak "$bin" -q --catalog="$out" -j 2 "$shelf")" >> "$work/rows"
  echo "$n files $(du -sb "$out/items.json" | cut -f1) $(du -sb "$out/page" | cut -f1) $(du -sb "$out/.bandpeel-index" | cut -f1)" >> "$work/rows"
  rm -rf "$shelf" "$out"
done
python3 - "$work" <<'PY'
import json, os, sys
work = sys.argv[1]
peaks, files = {}, {}
for line in open(os.path.join(work, "rows")):
    f = line.split()
    if f[1] == "files":
        files[f[0]] = [int(x) for x in f[2:]]
    else:
        peaks[(f[0], f[1], f[2])] = int(f[3])
print("| scenes | -j | first run, median s | scenes a second | peak memory MB | unchanged rerun s | its peak MB |")
print("|---|---|---|---|---|---|---|")
for n in sorted({k[0] for k in peaks}, key=int):
    again = json.load(open(os.path.join(work, f"{n}-again.json")))["results"][0]["median"]
    for j in ("1", "2"):
        m = json.load(open(os.path.join(work, f"{n}-{j}.json")))["results"][0]["median"]
        rerun = f"{again:.2f} | {peaks[(n, '2', 'again')] / 1000:.1f}" if j == "2" else " | "
        print(f"| {int(n):,} | {j} | {m:.2f} | {int(n) / m:,.0f} | {peaks[(n, j, 'first')] / 1000:.1f} | {rerun} |")
print()
for n, (items, page, index) in sorted(files.items(), key=lambda x: int(x[0])):
    print(f"{int(n):,} scenes: items.json {items / 1e6:.0f} MB, the page's parts {page / 1e6:.0f} MB, "
          f"the run's record {index / 1e6:.0f} MB")
PY
