#!/usr/bin/env python3
"""vx-host with the plug-in module on zoo2.jp2 of the conformance suite, a
3906 x 2602 reference grid of components sub-sampled 2 x 2: the viewer
opens it as a 1953 x 1301 image and, at fit in an 800 x 600 window (1/4),
draws opj_decompress -r 2's 489 x 326 pixels byte for byte, exit 0 and
nothing said. Before, it opened and every read failed: a black rectangle.

Usage: host_subsampled_view.py VX_HOST MODULE
"""
import os
import shutil
import subprocess
import sys
import tempfile

from PIL import Image

vxhost, module = sys.argv[1:3]
if not shutil.which("opj_decompress"):
    print("opj_decompress not installed: skipped")
    sys.exit(0)
zoo = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sources", "jpeg2000", "conformance",
                   "zoo2.jp2")
env = dict(os.environ)
env.pop("DISPLAY", None)
with tempfile.TemporaryDirectory() as work:
    capture, expected = os.path.join(work, "zoo.png"), os.path.join(work, "zoo.ppm")
    r = subprocess.run([vxhost, "--size", "800x600", "--module", module, "--capture", capture,
                        "src=file://" + os.path.abspath(zoo)], env=env, capture_output=True, text=True,
                       timeout=600)
    if r.returncode != 0 or r.stderr:
        sys.exit(f"vx-host: exit {r.returncode}:\n{r.stderr}")
    subprocess.run(["opj_decompress", "-i", zoo, "-o", expected, "-r", "2"], check=True, capture_output=True)
    shown = Image.open(capture).convert("RGB")
    level = Image.open(expected).convert("RGB")
    w, h = level.size
    if (w, h) != (489, 326):
        sys.exit(f"opj_decompress -r 2 gave {w} x {h}")
    # The image lies centred on the white page: its first column and row
    # that are not white, and the places beside them.
    px = shown.load()
    mid_x, mid_y = shown.size[0] // 2, shown.size[1] // 2
    x0 = next(x for x in range(shown.size[0]) if px[x, mid_y] != (255, 255, 255))
    y0 = next(y for y in range(30, shown.size[1]) if px[mid_x, y] != (255, 255, 255))
    want = level.tobytes()
    for dx in (0, -1, 1, -2, 2):
        for dy in (0, -1, 1, -2, 2):
            if shown.crop((x0 + dx, y0 + dy, x0 + dx + w, y0 + dy + h)).tobytes() == want:
                print(f"zoo2.jp2 drawn at {x0 + dx},{y0 + dy} as opj_decompress -r 2 decodes it")
                sys.exit(0)
    sys.exit(f"the capture near {x0},{y0} is not opj_decompress -r 2's {w} x {h}")
