#!/usr/bin/env bash
# tests/valgrind_runs.sh BUILD_DIR: a few end-to-end conversions under
# valgrind's memcheck; any memory error fails.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin=$build/bandpeel
"$build/make_scene" --lines 40 --pixels 300 --others "$work/scene"
head -c 5000 "$work/scene" > "$work/cut"
"$build/make_scene" --product "$work/product" --lines 40 --pixels 300 >/dev/null
# a shelf: the product, a second one gzipped, and the cut scene
mkdir -p "$work/shelf/c"
"$build/make_scene" --product "$work/shelf/p" --pattern land --lines 600 --pixels 700 >/dev/null
"$build/make_scene" --product "$work/shelf/q" --bands 1 --satellite 1 --lines 50 --pixels 60 >/dev/null
gzip "$work/shelf/q/IMAG_01.DAT"
cp "$work/cut" "$work/shelf/c/IMAG_01.DAT"

runs=0
check() {  # check STATUS COMMAND...: memcheck clean and the expected status
  runs=$((runs + 1))
  local want=$1
  shift
  set +e
  valgrind -q --trace-children=yes --error-exitcode=99 --leak-check=full "$@" > "$work/out" 2> "$work/err"
  local got=$?
  set -e
  if [ "$got" != "$want" ]; then
    echo "valgrind run failed (status $got, wanted $want): $*"
    cat "$work/err"
    exit 1
  fi
}

check 0 "$bin" -2 0 1 0 40 "$work/scene"
check 0 "$bin" -3 10 5 200 30 "$work/scene"
check 0 sh -c "'$bin' -1 0 1 0 40 - < '$work/scene'"
check 0 "$bin" --rgb --shrink=3 --png 0 1 0 40 "$work/scene"
check 0 "$bin" --info=json "$work/scene"
check 0 "$bin" --tiff --rgb "$work/scene"
check 0 "$bin" --tiff --north-up=bilinear -2 "$work/product/IMAG_01.DAT"
check 0 "$bin" --tiff --crs=utm --resampling=bilinear -2 "$work/product/IMAG_01.DAT"
check 1 "$bin" --crs=EPSG:99999 -2 "$work/product/IMAG_01.DAT"
check 0 sh -c "'$bin' --tiff --rgb --stretch '$work/scene' | cat > /dev/null"
check 0 "$bin" -2 -o "$work/named.pgm" "$work/scene"
check 1 "$bin" --catalog="$work/catalogue" -j 2 --cog "$work/shelf"
check 1 "$bin" --catalog="$work/catalogue" -j 2 --cog "$work/shelf"
check 1 "$bin" --tiff -1 "$work/cut"
check 1 "$bin" --png -1 "$work/cut"
check 1 "$bin" -1 "$work/cut"
check 1 "$bin" 0 0 0 -1 "$work/scene"
check 1 "$bin" /nonexistent
check 1 "$bin"
echo "valgrind: $runs runs clean"
