#!/usr/bin/env bash
# tools/make_pictures.sh BUILD OUT: the README's pictures in doc/, from what
# `make demo` wrote in OUT: the sample scene in colour, its browse images,
# and catalogue pages in headless Chromium: the demo shelf's with a scene
# open (its quick look on the map, its details beside it), and that of an
# archive of 5,000 generated scenes at world zoom.
set -euo pipefail
build=$1
out=$2
doc=$(dirname "$0")/../doc
/usr/bin/python3 -c "from PIL import Image; Image.open('$out/sample-rgb.ppm').save('$doc/sample-rgb.png', optimize=True)"
cp "$out/sample-browse.png" "$out/sample-browse-stretched.png" "$doc/"
shot() {
  chromium --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
    --proxy-server=127.0.0.1:9 --window-size=1400,820 --virtual-time-budget=8000 --screenshot="$1" "$2" 2>/dev/null
}
id=$(/usr/bin/python3 -c "import json,glob; print(json.load(open(sorted(glob.glob('$out/catalogue/spot-2-hrv/*/*.json'))[0]))['id'])")
shot "$doc/catalogue.png" "file://$(realpath "$out/catalogue/index.html")#$id"
archive=$(mktemp -d)
trap 'rm -rf "$archive"' EXIT
"$build/make_scene" --shelf "$archive/shelf" 5000 --lines 16 --pixels 16 --compact
# (status 1: the generator's shelf holds a few damaged scenes)
"$build/bandpeel" -q --catalog="$archive/cat" --title="An archive of 5,000 generated scenes" "$archive/shelf" 2>/dev/null || [ $? = 1 ]
shot "$doc/catalogue-world.png" "file://$archive/cat/index.html"
for picture in "$doc/catalogue.png" "$doc/catalogue-world.png"; do
  /usr/bin/python3 -c "from PIL import Image; Image.open('$picture').save('$picture', optimize=True)"
done
echo "doc/: sample-rgb.png, sample-browse.png, sample-browse-stretched.png, catalogue.png, catalogue-world.png"
