# Compares pictures that vx-scene wrote (PNG, PGM or PPM) with the picture
# an independent reader makes of each source, and prints for each the
# number of samples that differ (or what does not match in shape, or why
# the comparison failed), one line each, in order. One process for every
# comparison: loading GDAL, Pillow and numpy costs more than comparing.
#   compare_scene_output.py REFERENCE SOURCE OUTPUT [REFERENCE SOURCE OUTPUT ...]
# REFERENCE: gdal (GDAL's samples), pillow_cmy (the first three bands of
# Pillow's CMYK samples), gdal_4bit (GDAL's 4-bit samples over
# the whole byte, times 17), pillow_gray (Pillow's gray picture, colour maps
# applied), tiff2rgba_gray_alpha (libtiff's gray and opacity), viewer_cmyk
# (the viewer's CMYK to RGB conversion, written out here, of the samples
# Pillow decodes), viewer_cmyk_near (the same, counting only samples more
# than a level away: SOURCE is the 8-bit twin of what was written),
# pillow_masked (Pillow's RGBA, black where the opacity is below half,
# under 127, and the opacity dropped).
import subprocess
import sys
import tempfile

import numpy as np
from osgeo import gdal
from PIL import Image

gdal.UseExceptions()


def interleaved(planes):
    a = np.asarray(planes)
    return a if a.ndim == 2 else np.moveaxis(a, 0, -1)


def viewer_cmyk(cmyk):
    # The mean of the subtractive model and of the half-black model, in
    # single precision, rounded as floor(x + 0.5) in double and saturated.
    m, half = np.float32(255), np.float32(0.5)
    c, mg, y, k = (cmyk[..., i].astype(np.float32) for i in range(4))
    t = np.float32(1) - k / m
    out = []
    for x in (c, mg, y):
        v = ((m - (t * x + k)) * half + (m - (k + x) * half) * half).astype(np.float64) + 0.5
        out.append(np.where(v >= 1, np.minimum(np.floor(v), 255), 0))
    return np.stack(out, axis=-1)


def compare(kind, source, output):
    if kind == 'gdal':
        want = interleaved(gdal.Open(source).ReadAsArray())
    elif kind == 'pillow_cmy':
        want = np.asarray(Image.open(source).convert('CMYK'))[..., :3]
    elif kind == 'gdal_4bit':
        want = interleaved(gdal.Open(source).ReadAsArray().astype(np.int64) * 17)
    elif kind == 'pillow_gray':
        want = np.asarray(Image.open(source).convert('L'))
    elif kind == 'tiff2rgba_gray_alpha':
        with tempfile.TemporaryDirectory() as tmp:
            subprocess.run(['tiff2rgba', source, f'{tmp}/rgba.tif'], check=True)
            rgba = np.asarray(Image.open(f'{tmp}/rgba.tif'))
        want = np.stack([rgba[..., 0], rgba[..., 3]], axis=-1)
    elif kind == 'viewer_cmyk':
        want = viewer_cmyk(np.asarray(Image.open(source).convert('CMYK')))
    elif kind == 'viewer_cmyk_near':
        want = viewer_cmyk(np.asarray(Image.open(source).convert('CMYK')))
        got = np.asarray(Image.open(output))
        if got.shape != want.shape:
            return f'shape {got.shape} against {want.shape}'
        return str(int((np.abs(got.astype(np.int64) - want.astype(np.int64)) > 1).sum()))
    elif kind == 'pillow_masked':
        rgba = np.asarray(Image.open(source).convert('RGBA'))
        want = np.where(rgba[..., 3:] < 127, 0, rgba[..., :3])
    else:
        return f'unknown reference {kind}'
    got = np.asarray(Image.open(output))
    if got.shape != want.shape:
        return f'shape {got.shape} against {want.shape}'
    return str(int((got.astype(np.int64) != want.astype(np.int64)).sum()))


args = sys.argv[1:]
if not args or len(args) % 3 != 0:
    sys.exit('usage: compare_scene_output.py REFERENCE SOURCE OUTPUT [...]')
for i in range(0, len(args), 3):
    try:
        print(compare(*args[i:i + 3]))
    except Exception as e:  # one failed comparison says so and the others still run
        print(f'comparison failed: {e}'.replace('\n', ' '))
