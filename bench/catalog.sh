#!/usr/bin/env bash
# bench/catalog.sh [BUILD_DIR]: the catalogue of a shelf of products (at
# least 2 GB of imagery: Pan and XS products of a real scene's size, drawn
# by the generator's land pattern) against sha256sum of every imagery file
# (the floor: the checksum reads every byte), one and two at a time, and
# against the same made with GDAL's tools (gdalinfo -json and gdal_translate
# -outsize of each scene); then a second run over the unchanged shelf; then
# --cog (north-up COGs of each band and the colour image) against the same
# COGs made with GDAL (gdalwarp -t_srs EPSG:4326 -of COG of each band, the
# scene placed by its leader's corners as control points). The page cache
# is warm: every command runs once before it is timed.
#
# BENCH_DIR picks the shelf's parent folder (default /tmp); BENCH_RUNS the
# timed runs a command (default 5); BENCH_PAN and BENCH_XS the products of
# each kind (default 20 and 22: 2.1 GB).
set -euo pipefail
build=${1:-build}
runs=${BENCH_RUNS:-5}
pan=${BENCH_PAN:-20}
xs=${BENCH_XS:-22}
command -v hyperfine >/dev/null || { echo "bench: hyperfine is needed (Debian package hyperfine)" >&2; exit 1; }
bin=$(realpath "$build/bandpeel")
gen=$(realpath "$build/make_scene")
work=$(mktemp -d "${BENCH_DIR:-/tmp}/bandpeel-catalog.XXXXXX")
trap 'rm -rf "$work"' EXIT
shelf=$work/shelf
mkdir -p "$shelf"

# the shelf, made two products at a time
{
  for i in $(seq 1 "$pan"); do
    echo "--product $shelf/pan$i --bands 1 --satellite $(( i % 3 + 1 )) --lines 6000 --pixels 6000 --seed $i" \
         "--date 19$(( 86 + i % 12 ))0$(( i % 9 + 1 ))15101010 --centre $(( i * 7 % 120 - 60 )).5,$(( i * 37 % 340 - 170 )).25"
  done
  for i in $(seq 1 "$xs"); do
    echo "--product $shelf/xs$i --bands 3 --satellite $(( i % 4 + 1 )) --lines 3000 --pixels 3000 --seed $(( 100 + i ))" \
         "--date 19$(( 86 + i % 13 ))0$(( i % 9 + 1 ))20101010 --centre $(( i * 11 % 120 - 60 )).5,$(( i * 53 % 340 - 170 )).75"
  done
} | xargs -P 2 -L 1 "$gen" --pattern land
bytes=$(cat "$shelf"/*/IMAG_01.DAT | wc -c)
scenes=$(ls -d "$shelf"/*/ | wc -l)
ls "$shelf"/*/IMAG_01.DAT > "$work/files"

out=$work/catalogue
gdal_script=$work/gdal.sh
cat > "$gdal_script" <<SCRIPT
#!/bin/sh
# each scene's facts and a quick look of at most 512 pixels, by GDAL
mkdir -p "$work/gdal"
for f in \$(cat "$work/files"); do
  name=\$(basename \$(dirname "\$f"))
  gdalinfo -json "\$f" > "$work/gdal/\$name.json"
  bands=\$(grep -c '"band":' "$work/gdal/\$name.json")
  if [ "\$bands" -ge 3 ]; then b="-b 3 -b 2 -b 1"; else b="-b 1"; fi
  gdal_translate -q -of PNG \$b -outsize 512 0 -r average -scale "\$f" "$work/gdal/\$name.png"
done
SCRIPT
chmod +x "$gdal_script"

commands=(
  -n "sha256sum, one at a time" "sha256sum $(tr '\n' ' ' < "$work/files")"
  -n "sha256sum, two at a time" "xargs -P 2 -n 1 sha256sum -- $(tr '\n' ' ' < "$work/files")"
  -n "bandpeel --catalog -j 1" "$bin -q --catalog=$out -j 1 $shelf"
  -n "bandpeel --catalog -j 2" "$bin -q --catalog=$out -j 2 $shelf"
)
echo "shelf: $scenes products, $(( bytes / 1000000 )) MB of imagery"
hyperfine --warmup 1 --runs "$runs" --prepare "rm -rf $out" --export-json "$work/times.json" "${commands[@]}" >/dev/null
# a second run over the unchanged shelf
"$bin" -q --catalog="$out" "$shelf" || true
hyperfine --warmup 1 --runs "$runs" --export-json "$work/again.json" -n "bandpeel --catalog again, unchanged" \
  "$bin -q --catalog=$out $shelf" >/dev/null || true
if command -v gdal_translate >/dev/null; then
  hyperfine --warmup 1 --runs "$(( runs < 3 ? runs : 3 ))" --prepare "rm -rf $work/gdal" --export-json "$work/gdal.json" \
    -n "GDAL: gdalinfo -json + gdal_translate -outsize 512" "$gdal_script" >/dev/null
fi
# the north-up COGs, bandpeel against GDAL
cat > "$work/gcps.py" <<'PY'
# the leader's corners as gdal_translate's control points, from --info=json
import json, sys
corners = json.load(sys.stdin)["leader"]["corners"]
print(" ".join(f"-gcp {c['pixel'] - 0.5} {c['line'] - 0.5} {c['lon']} {c['lat']}" for c in corners.values()))
PY
cog_script=$work/gdal-cog.sh
cat > "$cog_script" <<SCRIPT
#!/bin/sh
# each band of each scene, and bands 3, 2, 1 of a multispectral one, as a
# north-up COG, by GDAL: placed by the leader's corners
set -e
mkdir -p "$work/gdal-cog"
for f in \$(cat "$work/files"); do
  name=\$(basename \$(dirname "\$f"))
  gcps=\$("$bin" --info=json "\$f" | python3 "$work/gcps.py")
  bands=\$(gdalinfo "\$f" | grep -c "^Band ")
  for b in \$(seq 1 \$bands); do
    gdal_translate -q -of VRT -b \$b -a_srs EPSG:4326 \$gcps "\$f" "$work/gdal-cog/\$name-\$b.vrt"
    gdalwarp -q -overwrite -t_srs EPSG:4326 -r near -of COG "$work/gdal-cog/\$name-\$b.vrt" "$work/gdal-cog/\$name-\$b.tif"
  done
  if [ "\$bands" -ge 3 ]; then
    gdal_translate -q -of VRT -b 3 -b 2 -b 1 -a_srs EPSG:4326 \$gcps "\$f" "$work/gdal-cog/\$name-visual.vrt"
    gdalwarp -q -overwrite -t_srs EPSG:4326 -r near -of COG "$work/gdal-cog/\$name-visual.vrt" "$work/gdal-cog/\$name-visual.tif"
  fi
done
SCRIPT
chmod +x "$cog_script"
cog_runs=$(( runs < 3 ? runs : 3 ))
hyperfine --warmup 1 --runs "$cog_runs" --prepare "rm -rf $out" --export-json "$work/cog.json" \
  -n "bandpeel --catalog --cog -j 2" "$bin -q --catalog=$out --cog -j 2 $shelf" >/dev/null
if command -v gdalwarp >/dev/null; then
  hyperfine --warmup 1 --runs "$cog_runs" --prepare "rm -rf $work/gdal-cog" --export-json "$work/gdal-cog.json" \
    -n "GDAL: gdalwarp -t_srs EPSG:4326 -of COG, each band and the colour image" "$cog_script" >/dev/null
fi
python3 - "$work" "$bytes" <<'PY'
import json, sys, os
work, size = sys.argv[1], int(sys.argv[2])
rows = []
for name in ("times", "again", "gdal", "cog", "gdal-cog"):
    path = os.path.join(work, name + ".json")
    if os.path.exists(path):
        rows += json.load(open(path))["results"]
floor = next(r["median"] for r in rows if r["command"] == "sha256sum, one at a time")
floor2 = next(r["median"] for r in rows if r["command"] == "sha256sum, two at a time")
print(f"| command | median s | MB/s | against sha256sum | against sha256sum two at a time |")
print(f"|---|---|---|---|---|")
for r in rows:
    m = r["median"]
    print(f"| {r['command']} | {m:.2f} | {size / 1e6 / m:.0f} | {m / floor:.2f}x | {m / floor2:.2f}x |")
cogs = {r["command"]: r["median"] for r in rows if "COG" in r["command"] or "--cog" in r["command"]}
if len(cogs) == 2:
    ours, theirs = cogs["bandpeel --catalog --cog -j 2"], [m for c, m in cogs.items() if c.startswith("GDAL")][0]
    print(f"\nnorth-up COGs: GDAL takes {theirs / ours:.1f}x bandpeel's time")
PY
