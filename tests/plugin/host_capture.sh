#!/usr/bin/env bash
# vx-host and vx-regsvr from a fresh home folder, and a headless capture
# that reads the registry given by --registry, with pointer motion
# ("move:X,Y") fed before it.
#   host_capture.sh VX_HOST VX_REGSVR MODULE VX_ENCODE
set -euo pipefail
vxhost=$1 regsvr=$2 module=$3 encode=$4
earth=/usr/share/xplanet/images/earth.jpg
[ -r "$earth" ] || { echo "host capture: $earth is missing (xplanet-images)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset VX_REGISTRY_DIR

# A home without ~/.local: the registry folder is made with its parents.
mkdir "$work/home"
HOME=$work/home "$regsvr" "$module"
reg=$work/home/.local/share/vantrel/registry
[ -s "$reg/registry.txt" ] || { echo "vx-regsvr wrote no registry under a fresh home"; exit 1; }
[ "$(stat -c %a "$reg")" = 700 ] || { echo "registry folder is not private"; exit 1; }

/usr/bin/python3 -c "from PIL import Image; Image.open('$earth').convert('RGB').crop((900, 200, 1100, 350)).save('$work/crop.png')"
"$encode" "$work/crop.png" "$work/read.rz3" --yiq --levels 3 >/dev/null

capture() {  # registry folder, output, input actions
  "$vxhost" --capture "$2" --registry "$1" --size 400x300 --module "$module" --type image/x-orvex-image \
    ${3:+--input "$3"} "src=file://$work/read.rz3"
}
# One pointer motion over the image shows the read-out (its pixel position,
# the image having no georeference) in the status bar.
mkdir -p "$work/plain"
printf '[HKEY_CURRENT_USER\\Software\\Vantrel\\PelloraView]\n"MeasurePixel"=dword:00000001\n' \
  >"$work/plain/registry.txt"
capture "$work/plain" "$work/still.png" ""
capture "$work/plain" "$work/moved.png" "move:200,120"
/usr/bin/python3 - "$work/still.png" "$work/moved.png" <<'PY' || { echo "a move showed no read-out"; exit 1; }
import sys
from PIL import Image
bars = [Image.open(p).convert("RGB").crop((0, 284, 400, 300)).tobytes() for p in sys.argv[1:]]
sys.exit(0 if bars[0] != bars[1] else 1)
PY
# The capture reads the given registry: a file that does not load is
# reported, and left as it is although the plug-in runs on.
mkdir -p "$work/bad"
printf '[HKEY_CURRENT_USER\\Software\\Vantrel\\PelloraView]\n"MeasureLatLon"=dword:00000001\n"MeasurePixel"=dword:zz\n' \
  >"$work/bad/registry.txt"
cp "$work/bad/registry.txt" "$work/kept.txt"
capture "$work/bad" "$work/bad.png" "move:200,120" 2>"$work/err.txt"
grep -q "registry:.*line 3" "$work/err.txt" || { echo "the capture did not read --registry"; cat "$work/err.txt"; exit 1; }
cmp "$work/bad/registry.txt" "$work/kept.txt"
[ -s "$work/bad.png" ]
echo "host capture checks pass"
