#!/usr/bin/env bash
# The X11 smoke test of vx-host with the real plug-in module on an RZ4 made
# by vx-encode from a crop of the Blue Marble picture, with its context menu
# opened by a right click.
#   x11_plugin_smoke.sh VX_HOST MODULE VX_ENCODE
set -euo pipefail
vxhost=$1 module=$2 encode=$3
earth=/usr/share/xplanet/images/earth.jpg
[ -r "$earth" ] || { echo "x11 plugin smoke: $earth is missing (xplanet-images)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 -c "from PIL import Image; Image.open('$earth').convert('RGB').crop((900, 200, 1300, 450)).save('$work/crop.png')"
"$encode" "$work/crop.png" "$work/smoke.rz4" --yiq --levels 4 >/dev/null
# Tall enough for the whole context menu, which a right click opens.
VX_SMOKE_PARAMS="src=file://$work/smoke.rz4 type=image/x-orvex-image" VX_SMOKE_RESIZE=0 \
  VX_SMOKE_SIZE=400x400 VX_SMOKE_MENU=100,40 \
  bash "$(dirname "$0")/../platform/ui/x11_smoke.sh" "$vxhost" "$module"
