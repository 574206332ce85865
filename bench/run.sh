#!/usr/bin/env bash
# bench/run.sh [BUILD_DIR]: wall time of bandpeel's modes (one band, the
# scene summary, the colour composite) against reading the file once (cat,
# and the bare read() loop of bench/read_floor.cc in the converter's block
# size) and against GDAL's reader of the same format, on generated scenes;
# then the time to pass a 1.5 GB record, peak memory, a 100-line window at
# the start and at the end of a 1 GB scene, and the Python module against
# GDAL's Python reader and numpy.fromfile (bench/python_read.py); last,
# make demo from a fresh clone (BENCH_DEMO=0 skips it).
#
# Scenes are made by our generator in a temporary folder and deleted after.
# BENCH_DIR picks that folder's parent (default /tmp); BENCH_RUNS the number
# of timed runs per command (default 30).
set -euo pipefail
build=${1:-build}
runs=${BENCH_RUNS:-30}

need() {  # need COMMAND PACKAGE: install a missing tool where we can
  command -v "$1" >/dev/null && return 0
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    apt-get install -y -qq "$2" >/dev/null || { apt-get update -qq && apt-get install -y -qq "$2" >/dev/null; }
  fi
  command -v "$1" >/dev/null || { echo "bench: $1 is needed (Debian package $2)" >&2; exit 1; }
}
need hyperfine hyperfine
need python3 python3
[ -x /usr/bin/time ] || need /usr/bin/time time

work=$(mktemp -d "${BENCH_DIR:-/tmp}/bandpeel-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
bin=$(realpath "$build/bandpeel")
gen=$build/make_scene
have_gdal=0
command -v gdal_translate >/dev/null && have_gdal=1

peak() {  # peak FILE ARGS...: bandpeel's maximum resident set size in KiB
  local file=$1
  shift
  /usr/bin/time -f %M -o "$work/rss" "$bin" "$@" "$file" > "$work/peak.out" 2>/dev/null
  cat "$work/rss"
}

# Each scene is made once and timed in every mode listed for it:
# name|generator options|mode label|bandpeel arguments|GDAL arguments (or -)
cases=(
  "3x3000x3000|--bands 3 --lines 3000 --pixels 3000|band 2|-2|-of PNM -b 2"
  "3x3000x3000|--bands 3 --lines 3000 --pixels 3000|--info|--info|-"
  "3x3000x3000|--bands 3 --lines 3000 --pixels 3000|--rgb|--rgb|-of PNM -b 3 -b 2 -b 1"
  "3x3000x3000|--bands 3 --lines 3000 --pixels 3000|--png band 2|--png -2|-of PNG -b 2"
  "3x3000x3000|--bands 3 --lines 3000 --pixels 3000|--rgb --png|--rgb --png|-of PNG -b 3 -b 2 -b 1"
  "3x3000x3000|--bands 3 --lines 3000 --pixels 3000|rgb shrink10 png|--rgb --shrink=10 --png|-of PNG -b 3 -b 2 -b 1 -outsize 10% 10% -r average"
  "3x3000x3000|--bands 3 --lines 3000 --pixels 3000|rgb shr10 stretch png|--rgb --shrink=10 --stretch --png|-of PNG -b 3 -b 2 -b 1 -outsize 10% 10% -r average -scale"
  "3x3000x3000|--bands 3 --lines 3000 --pixels 3000|--info --stats|--info --stats|-"
  "1x6000x6000|--bands 1 --lines 6000 --pixels 6000|lines 1-6000|0 1 0 6000|-of PNM -b 1"
  "1x6000x6000|--bands 1 --lines 6000 --pixels 6000|--info|--info|-"
  "1x6000x6000|--bands 1 --lines 6000 --pixels 6000|shrink8 png|--shrink=8 --png 0 1 0 6000|-of PNG -b 1 -outsize 12.5% 12.5% -r average"
  "3x3000x11880|--bands 3 --lines 3000 --pixels 11880|band 1|-1|-of PNM -b 1"
  "3x3000x11880|--bands 3 --lines 3000 --pixels 11880|band 2|-2|-of PNM -b 2"
  "3x3000x11880|--bands 3 --lines 3000 --pixels 11880|--info|--info|-"
  "3x3000x11880|--bands 3 --lines 3000 --pixels 11880|--rgb|--rgb|-of PNM -b 3 -b 2 -b 1"
  "product-xs|--bands 3 --lines 3000 --pixels 3000 --product|--tiff band 2|--tiff -2|-of COG -co COMPRESS=DEFLATE -b 2"
  "product-xs|--bands 3 --lines 3000 --pixels 3000 --product|--rgb --tiff|--rgb --tiff|-of COG -co COMPRESS=DEFLATE -b 3 -b 2 -b 1"
  "product-xs|--bands 3 --lines 3000 --pixels 3000 --product|--info, leader|--info|-"
  "product-xs|--bands 3 --lines 3000 --pixels 3000 --product|--info=stac|--info=stac|-"
  "product-pan|--bands 1 --lines 6000 --pixels 6000 --product|--tiff --north-up|--tiff --north-up|warp:-t_srs EPSG:4326 -of COG"
  # an XS product of imagery that looks like land: 5400-byte records, a
  # third of them the band's
  "land-xs|--bands 3 --lines 3000 --pixels 3000 --pattern land --product|band 2|-2|-of PNM -b 2"
  "land-xs|--bands 3 --lines 3000 --pixels 3000 --pattern land --product|--rgb|--rgb|-of PNM -b 3 -b 2 -b 1"
  "land-xs|--bands 3 --lines 3000 --pixels 3000 --pattern land --product|rgb shrink10 png|--rgb --shrink=10 --png|-of PNG -b 3 -b 2 -b 1 -outsize 10% 10% -r average"
  "land-xs|--bands 3 --lines 3000 --pixels 3000 --pattern land --product|rgb shr10 stretch png|--rgb --shrink=10 --stretch --png|-of PNG -b 3 -b 2 -b 1 -outsize 10% 10% -r average -scale"
  "land-xs|--bands 3 --lines 3000 --pixels 3000 --pattern land --product|--tiff band 2|--tiff -2|-of COG -co COMPRESS=DEFLATE -b 2"
  "land-xs|--bands 3 --lines 3000 --pixels 3000 --pattern land --product|--tiff zstd band 2|--tiff --compress=zstd -2|-of COG -co COMPRESS=DEFLATE -b 2"
  "land-xs|--bands 3 --lines 3000 --pixels 3000 --pattern land --product|--tiff --north-up -2|--tiff --north-up -2|warp:-t_srs EPSG:4326 -of COG"
  "land-xs|--bands 3 --lines 3000 --pixels 3000 --pattern land --product|north-up zstd -2|--tiff --north-up --compress=zstd -2|warp:-t_srs EPSG:4326 -of COG"
)
floor=$(realpath "$build/read_floor")

echo "Timing $runs runs each (median wall time, output to /dev/null)..."
made=""
i=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name opts mode args gdal <<<"$entry"
  file=$work/$name.spot
  # a product is a folder: the imagery, and the leader beside it
  [[ $opts == *--product ]] && file=$work/$name/IMAG_01.DAT
  if [ "$made" != "$name" ]; then
    [ -n "$made" ] && rm -rf "${work:?}/$made.spot" "${work:?}/$made"
    if [[ $opts == *--product ]]; then
      # shellcheck disable=SC2086
      "$gen" --pattern ramp $opts "$work/$name"
    else
      # shellcheck disable=SC2086
      "$gen" $opts --pattern ramp "$file"
    fi
    made=$name
  fi
  commands=("$bin $args $file" "cat $file" "$floor $file")
  # a TIFF is written to a regular file, as it must be
  [[ $args == *--tiff* ]] && commands[0]="sh -c '$bin $args $file > $work/out.tif'"
  # GDAL's writers need a file they can seek in, so they write to memory;
  # gdalwarp takes the turned TIFF of the same band (GDAL does not place the
  # product itself), made beforehand and not timed
  if [ $have_gdal = 1 ] && [[ $gdal == warp:* ]]; then
    band=-1
    [[ $args == *" -2"* ]] && band=-2
    "$bin" --tiff -q $band "$file" > "$work/turned.tif"
    commands+=("gdalwarp -q -overwrite ${gdal#warp:} $work/turned.tif $work/warped.tif")
  elif [ $have_gdal = 1 ] && [ "$gdal" != - ]; then
    commands+=("gdal_translate -q $gdal $file /vsimem/out")
  fi
  hyperfine -N --warmup 3 --runs "$runs" --output=null --export-json "$work/case$i.json" "${commands[@]}" >/dev/null
  i=$((i + 1))
done
rm -rf "${work:?}/$made.spot" "${work:?}/$made" "$work"/*.tif

python3 - "$work" "${cases[@]}" <<'PY'
import json, statistics, sys
work, entries = sys.argv[1], sys.argv[2:]
print()
print(f"{'scene':14} {'mode':22} {'bandpeel':>9} {'cat':>9} {'floor':>9} {'gdal':>9} {'/cat':>6} {'/floor':>7} {'gdal/bp':>8}")
for i, entry in enumerate(entries):
    name, _, mode = entry.split('|')[:3]
    ms = [statistics.median(r["times"]) * 1000 for r in json.load(open(f"{work}/case{i}.json"))["results"]]
    bp, cat, floor = ms[0], ms[1], ms[2]
    gdal = ms[3] if len(ms) > 3 else None
    g = f"{gdal:7.1f}ms" if gdal else f"{'-':>9}"
    gr = f"{gdal / bp:8.1f}" if gdal else f"{'-':>8}"
    print(f"{name:14} {mode:22} {bp:7.1f}ms {cat:7.1f}ms {floor:7.1f}ms {g} {bp / cat:6.2f} {bp / floor:7.2f} {gr}")
PY

echo
echo "Compressed input (3 x 3000 x 3000, the demo pattern), median of $runs runs:"
need zstd zstd
"$gen" --bands 3 --lines 3000 --pixels 3000 "$work/c.spot"
gzip -k -6 "$work/c.spot"
zstd -q -3 "$work/c.spot"
hyperfine -N --warmup 2 --runs "$runs" --output=null --export-json "$work/compressed.json" \
  "$bin -2 $work/c.spot.gz" "sh -c 'zcat $work/c.spot.gz | $bin -2 -'" \
  "$bin -2 $work/c.spot.zst" "sh -c 'zstdcat $work/c.spot.zst | $bin -2 -'" \
  "$bin --info $work/c.spot.gz" "zcat $work/c.spot.gz" \
  "$bin --shrink=10 $work/c.spot.gz" "$bin --shrink=10 --stretch $work/c.spot.gz" >/dev/null
python3 - "$work/compressed.json" "$(stat -c %s "$work/c.spot.gz")" "$(stat -c %s "$work/c.spot.zst")" <<'PY'
import json, statistics, sys
r = [statistics.median(x["times"]) * 1000 for x in json.load(open(sys.argv[1]))["results"]]
print(f"  gzip ({int(sys.argv[2]) // 1024} KiB): bandpeel -2 scene.gz {r[0]:7.1f} ms, zcat | bandpeel -2 - {r[1]:7.1f} ms")
print(f"  zstd ({int(sys.argv[3]) // 1024} KiB): bandpeel -2 scene.zst {r[2]:7.1f} ms, zstdcat | bandpeel -2 - {r[3]:7.1f} ms")
print(f"  bandpeel --info scene.gz {r[4]:7.1f} ms, zcat alone {r[5]:7.1f} ms")
print(f"  bandpeel --shrink=10 scene.gz {r[6]:7.1f} ms, --shrink=10 --stretch {r[7]:7.1f} ms ({r[7] / r[6]:.2f} x)")
PY
rm -f "$work"/c.spot*

if [ $have_gdal = 1 ]; then
  echo
  # on the demo pattern and on imagery that looks like land, each tile
  # compression against GDAL's deflate; the 16-bit TIFFs against the
  # digital numbers' with the same compression
  for pattern in demo land; do
    echo "Cloud Optimized GeoTIFF (3 x 3000 x 3000 product, the $pattern pattern), median of $runs runs:"
    "$gen" --bands 3 --lines 3000 --pixels 3000 --pattern $pattern --product "$work/cog"
    in=$work/cog/IMAG_01.DAT
    hyperfine -N --warmup 2 --runs "$runs" --output=null --export-json "$work/cog.json" \
      "gdal_translate -q -of COG -co COMPRESS=DEFLATE -b 2 $in $work/g2.tif" \
      "gdal_translate -q -of COG -co COMPRESS=DEFLATE -b 3 -b 2 -b 1 $in $work/gc.tif" \
      "$bin -q --tiff -2 $in -o $work/b2-deflate.tif" "$bin -q --rgb --tiff $in -o $work/bc-deflate.tif" \
      "$bin -q --tiff --units=reflectance -2 $in -o $work/r2-deflate.tif" \
      "$bin -q --rgb --tiff --units=reflectance $in -o $work/rc-deflate.tif" \
      "$bin -q --tiff --compress=zstd -2 $in -o $work/b2-zstd.tif" \
      "$bin -q --rgb --tiff --compress=zstd $in -o $work/bc-zstd.tif" \
      "$bin -q --tiff --compress=zstd --units=reflectance -2 $in -o $work/r2-zstd.tif" \
      "$bin -q --rgb --tiff --compress=zstd --units=reflectance $in -o $work/rc-zstd.tif" >/dev/null
    python3 - "$work" <<'PY'
import json, os, statistics, sys
w = sys.argv[1]
r = [statistics.median(x["times"]) * 1000 for x in json.load(open(w + "/cog.json"))["results"]]
kb = lambda f: os.path.getsize(f"{w}/{f}") // 1024
print(f"  gdal_translate -of COG -co COMPRESS=DEFLATE: band 2 {r[0]:7.1f} ms, {kb('g2.tif')} KiB; "
      f"bands 3, 2, 1 {r[1]:7.1f} ms, {kb('gc.tif')} KiB")
for k, codec in enumerate(("deflate", "zstd")):
    b2, bc, r2, rc = r[2 + 4 * k: 6 + 4 * k]
    print(f"  --compress={codec:7} --tiff -2:      {b2:7.1f} ms, {kb(f'b2-{codec}.tif')} KiB ({r[0] / b2:.1f} x faster than GDAL)")
    print(f"  --compress={codec:7} --rgb --tiff:   {bc:7.1f} ms, {kb(f'bc-{codec}.tif')} KiB ({r[1] / bc:.1f} x faster than GDAL)")
    print(f"  --compress={codec:7} --tiff -2 --units=reflectance:    {r2:7.1f} ms, {kb(f'r2-{codec}.tif')} KiB "
          f"({r2 / b2:.2f} x the digital numbers)")
    print(f"  --compress={codec:7} --rgb --tiff --units=reflectance: {rc:7.1f} ms, {kb(f'rc-{codec}.tif')} KiB "
          f"({rc / bc:.2f} x the digital numbers)")
PY
    rm -rf "$work/cog" "$work"/*.tif
  done
  "$gen" --bands 1 --lines 6000 --pixels 6000 --product "$work/pan"
  "$gen" --bands 1 --lines 24000 --pixels 6000 --pattern ramp --product "$work/tall"
  in=$work/pan/IMAG_01.DAT
  "$bin" --tiff -q "$in" > "$work/turned.tif"
  # north up, and on its UTM zone's aligned 10 m grid, each against
  # gdalwarp of the turned TIFF onto the same grid
  hyperfine -N --warmup 1 --runs "$(( runs < 10 ? runs : 10 ))" --output=null --export-json "$work/north.json" \
    "sh -c '$bin --tiff --north-up $in > $work/n.tif'" \
    "gdalwarp -q -overwrite -t_srs EPSG:4326 -of COG $work/turned.tif $work/w.tif" \
    "sh -c '$bin --tiff --crs=utm $in > $work/u.tif'" \
    "gdalwarp -q -overwrite -t_srs EPSG:32631 -tap -tr 10 10 -ovr NONE -r near -of COG $work/turned.tif $work/w.tif" >/dev/null
  python3 - "$work" <<'PY'
import json, statistics, sys
r = [statistics.median(x["times"]) * 1000 for x in json.load(open(sys.argv[1] + "/north.json"))["results"]]
print(f"  1 x 6000 x 6000 product, --tiff --north-up: {r[0]:7.1f} ms; gdalwarp -t_srs EPSG:4326 -of COG of the turned TIFF: {r[1]:7.1f} ms ({r[1] / r[0]:.1f} x)")
print(f"  1 x 6000 x 6000 product, --tiff --crs=utm: {r[2]:7.1f} ms; gdalwarp -t_srs EPSG:32631 -tap -tr 10 10 -of COG of the turned TIFF: {r[3]:7.1f} ms ({r[3] / r[2]:.1f} x)")
PY
  for args in "--tiff" "--tiff --north-up" "--tiff --crs=utm"; do
    # shellcheck disable=SC2086
    echo "  peak memory, $args: $(peak "$in" -q $args) KiB for 6000 x 6000 (demo), $(peak "$work/tall/IMAG_01.DAT" -q $args) KiB for 6000 x 24000 (ramp)"
  done
  rm -rf "$work/pan" "$work/tall" "$work"/*.tif "$work/peak.out"
fi

echo
echo "Passing a 1.5 GB record of another kind (sparse file), median of $runs runs:"
python3 - "$work/sparse.spot" <<'PY'
import struct, sys
def line(seq, number):
    r = bytearray(128)
    struct.pack_into(">I4sIIHH", r, 0, seq, b"\xed\xed\x12\x12", 128, number, 1, 1)
    struct.pack_into(">I", r, 64, 8)
    return bytes(r)
other = 1_500_000_000
with open(sys.argv[1], "wb") as f:
    f.write(line(1, 1))
    f.write(struct.pack(">I4sI", 2, b"\x12\x34\x12\x12", other))
    f.seek(other - 12, 1)
    f.write(line(3, 2))
PY
hyperfine -N --warmup 1 --runs "$runs" --output=null --export-json "$work/sparse.json" \
  "$bin 0 1 0 2 $work/sparse.spot" >/dev/null
hyperfine --warmup 1 --runs 3 --output=null --export-json "$work/sparse-read.json" \
  "cat $work/sparse.spot | $bin 0 1 0 2 -" >/dev/null
python3 - "$work" <<'PY'
import json, statistics, sys
ms = lambda f: statistics.median(json.load(open(f))["results"][0]["times"]) * 1000
seek, read = ms(sys.argv[1] + "/sparse.json"), ms(sys.argv[1] + "/sparse-read.json")
print(f"  seeking over it (file argument): {seek:9.2f} ms")
print(f"  reading through it (from a pipe): {read:8.1f} ms")
PY
rm -f "$work/sparse.spot"

echo
echo "Peak resident memory (GNU time):"
"$gen" --bands 3 --lines 300 --pixels 3000 --pattern ramp "$work/small.spot"
echo "  small scene (3 x 300 x 3000, 2.8 MB):   $(peak "$work/small.spot" -2 0 1 0 300) KiB, --rgb $(peak "$work/small.spot" --rgb 0 1 0 300) KiB"
rm -f "$work/small.spot"
avail_kib=$(df -Pk "$work" | awk 'NR == 2 {print $4}')
if [ "$avail_kib" -lt $((1200 * 1024)) ]; then
  echo "  large scene skipped: less than 1.2 GiB free in $work"
else
  "$gen" --bands 3 --lines 30000 --pixels 11880 --pattern ramp "$work/large.spot"
  echo "  large scene (3 x 30000 x 11880, 1.07 GB): $(peak "$work/large.spot" -2 0 1 0 30000) KiB, --rgb $(peak "$work/large.spot" --rgb 0 1 0 30000) KiB, --info $(peak "$work/large.spot" --info) KiB"
  echo
  echo "A 100-line window of the same scene, median of $runs runs (page cache warm):"
  gdal_window=()
  [ $have_gdal = 1 ] && gdal_window=("gdal_translate -q -of PNM -b 2 -srcwin 0 29900 11880 100 $work/large.spot /vsimem/out")
  hyperfine -N --warmup 2 --runs "$runs" --output=null --export-json "$work/window.json" \
    "$bin -2 0 1 0 100 $work/large.spot" "$bin -2 0 29901 0 30000 $work/large.spot" "${gdal_window[@]}" >/dev/null
  hyperfine --warmup 1 --runs 3 --output=null --export-json "$work/window-pipe.json" \
    "cat $work/large.spot | $bin -2 0 29901 0 30000 -" >/dev/null
  python3 - "$work" <<'PY'
import json, statistics, sys
r = [statistics.median(x["times"]) * 1000 for x in json.load(open(sys.argv[1] + "/window.json"))["results"]]
pipe = statistics.median(json.load(open(sys.argv[1] + "/window-pipe.json"))["results"][0]["times"]) * 1000
print(f"  lines 1-100 (the start):        {r[0]:8.2f} ms")
print(f"  lines 29901-30000 (the end):    {r[1]:8.2f} ms   {r[1] / r[0]:5.2f} x the start")
if len(r) > 2:
    print(f"  GDAL, the same window (end):    {r[2]:8.2f} ms   {r[2] / r[1]:5.1f} x bandpeel")
print(f"  the end from a pipe (walked):   {pipe:8.2f} ms")
PY
fi
rm -f "$work/large.spot"

echo
echo "Python: one band of a 3 x 3000 x 3000 and of a 3 x 3000 x 11880 scene, then of an XS product (land), into a numpy array, median of $runs runs in one process:"
pydir=$(realpath "$build/python")
if [ -e "$pydir/bandpeel/__init__.py" ] && /usr/bin/python3 -c 'import numpy' 2>/dev/null; then
  for pixels in 3000 11880; do
    "$gen" --bands 3 --lines 3000 --pixels $pixels --pattern ramp "$work/xs.spot"
    PYTHONPATH=$pydir /usr/bin/python3 "$(dirname "$0")/python_read.py" "$work/xs.spot" "$runs"
    rm -f "$work/xs.spot"
  done
  "$gen" --bands 3 --lines 3000 --pixels 3000 --pattern land --product "$work/xs"
  PYTHONPATH=$pydir /usr/bin/python3 "$(dirname "$0")/python_read.py" "$work/xs/IMAG_01.DAT" "$runs"
  rm -rf "$work/xs"
else
  echo "  skipped: the Python module was not built ($pydir), or numpy is missing"
fi

# make demo from a fresh clone of this checkout's commit (configure, the
# two compile units, the sample scene and its images); BENCH_DEMO=0 skips it
echo
if [ "${BENCH_DEMO:-1}" != 0 ] && command -v git >/dev/null && git -C "$(dirname "$0")" rev-parse --git-dir >/dev/null 2>&1; then
  git clone -q "$(git -C "$(dirname "$0")" rev-parse --show-toplevel)" "$work/clone"
  start=$(date +%s.%N)
  make -C "$work/clone" demo >/dev/null 2>&1
  end=$(date +%s.%N)
  python3 -c "import sys; print(f'make demo from a fresh clone: {float(sys.argv[2]) - float(sys.argv[1]):.1f} s')" "$start" "$end"
  rm -rf "$work/clone"
else
  echo "make demo from a fresh clone: skipped (BENCH_DEMO=0, or not a git checkout)"
fi
