#!/usr/bin/env bash
# tools/make_pictures.sh BUILD OUT: the README's pictures in doc/, from what
# `make demo` wrote in OUT: the sample scene in colour, its browse images,
# and the demo shelf's catalogue page in headless Chromium, a scene open.
set -euo pipefail
build=$1
out=$2
doc=$(dirname "$0")/../doc
/usr/bin/python3 -c "from PIL import Image; Image.open('$out/sample-rgb.ppm').save('$doc/sample-rgb.png', optimize=True)"
cp "$out/sample-browse.png" "$out/sample-browse-stretched.png" "$doc/"
id=$(/usr/bin/python3 -c "import json,glob; print(json.load(open(sorted(glob.glob('$out/catalogue/spot-2-hrv/*/*.json'))[0]))['id'])")
chromium --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
  --proxy-server=127.0.0.1:9 --window-size=1400,820 --virtual-time-budget=5000 \
  --screenshot="$doc/catalogue.png" "file://$(realpath "$out/catalogue/index.html")#$id" 2>/dev/null
echo "doc/: sample-rgb.png, sample-browse.png, sample-browse-stretched.png, catalogue.png"
