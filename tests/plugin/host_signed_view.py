#!/usr/bin/env python3
"""vx-host with the plug-in module on the conformance files of signed
components: p0_03.j2k (4-bit gray, 256 x 256) at fit in a 200 x 200 window
(1/2) and p0_08.j2k (12-bit RGB, 513 x 3072) at fit in 800 x 600 (1/8).
The viewer stretches a signed sample's range (-2^(p-1) to 2^(p-1) - 1)
over the screen's byte, its least black and its most white; opj_decompress
writes the same samples offset by 2^(p-1) under a maxval of 2^p - 1. So the
capture holds opj_decompress -r 1 (-r 3)'s pixels, each v shown as
floor(v * 255 / (2^p - 1) + 0.5), byte for byte; exit 0 and nothing said.

Usage: host_signed_view.py VX_HOST MODULE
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
conformance = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sources", "jpeg2000",
                           "conformance")


def read_pnm(path):
    """Width, height, maxval and the samples of a binary PGM or PPM."""
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    at += 1
    magic, width, height, maxval = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    body = data[at:]
    if maxval > 255:
        samples = [body[i] << 8 | body[i + 1] for i in range(0, len(body), 2)]
    else:
        samples = list(body)
    return magic, width, height, maxval, samples


env = dict(os.environ)
env.pop("DISPLAY", None)
failed = False
for name, size, reduce in (("p0_03.j2k", "200x200", 1), ("p0_08.j2k", "800x600", 3)):
    path = os.path.join(conformance, name)
    with tempfile.TemporaryDirectory() as work:
        capture, expected = os.path.join(work, "shown.png"), os.path.join(work, "level.pnm")
        r = subprocess.run([vxhost, "--size", size, "--module", module, "--capture", capture,
                            "src=file://" + os.path.abspath(path)], env=env, capture_output=True, text=True,
                           timeout=600)
        if r.returncode != 0 or r.stderr:
            sys.exit(f"vx-host on {name}: exit {r.returncode}:\n{r.stderr}")
        subprocess.run(["opj_decompress", "-i", path, "-o", expected, "-r", str(reduce)], check=True,
                       capture_output=True)
        magic, w, h, maxval, samples = read_pnm(expected)
        bands = 1 if magic == b"P5" else 3
        shown_of = [int(v * 255 / maxval + 0.5) for v in range(maxval + 1)]
        want = bytearray()
        for i in range(w * h):
            px = samples[i * bands:(i + 1) * bands]
            want += bytes(shown_of[v] for v in (px * 3 if bands == 1 else px))
        want = bytes(want)
        shown = Image.open(capture).convert("RGB")
        # The image lies centred on the white page: its first column and row
        # that are not white, and the places beside them.
        px = shown.load()
        mid_x, mid_y = shown.size[0] // 2, shown.size[1] // 2
        x0 = next(x for x in range(shown.size[0]) if px[x, mid_y] != (255, 255, 255))
        y0 = next(y for y in range(30, shown.size[1]) if px[mid_x, y] != (255, 255, 255))
        found = None
        for dx in (0, -1, 1, -2, 2):
            for dy in (0, -1, 1, -2, 2):
                if shown.crop((x0 + dx, y0 + dy, x0 + dx + w, y0 + dy + h)).tobytes() == want:
                    found = (x0 + dx, y0 + dy)
        if found:
            print(f"{name} drawn at {found[0]},{found[1]} as opj_decompress -r {reduce}'s {w} x {h} shown")
        else:
            print(f"{name}: the capture near {x0},{y0} is not opj_decompress -r {reduce}'s {w} x {h} shown")
            failed = True
sys.exit(1 if failed else 0)
