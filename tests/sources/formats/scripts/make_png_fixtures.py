# Makes the PNG reader's fixtures with Pillow, and beside each the samples
# Pillow decodes (palettes expanded to RGB, gray ramps as indices):
# <name>.png and <name>.expected (float64, band by band, rows top first).
import sys

import numpy as np
from PIL import Image
from osgeo import gdal

out = sys.argv[1]
W, H = 100, 100
y, x = np.mgrid[0:H, 0:W]
gdal.UseExceptions()


def expect(name, planes):
    np.asarray(planes, dtype='<f8').tofile(f'{out}/{name}.expected')


index = ((x + 3 * y) % 256).astype(np.uint8)
colours = [((i * 7) % 256, (i * 13 + 5) % 256, 255 - i) for i in range(256)]
p = Image.fromarray(index, 'P')
p.putpalette([c for e in colours for c in e])
p.save(f'{out}/palette.png')
expect('palette', np.moveaxis(np.asarray(Image.open(f'{out}/palette.png').convert('RGB')), -1, 0))

g = Image.fromarray(index, 'P')
g.putpalette([v for i in range(256) for v in (i, i, i)])
g.save(f'{out}/palette_gray.png')
expect('palette_gray', np.asarray(Image.open(f'{out}/palette_gray.png'))[np.newaxis])

gray = ((x * 2 + y) % 256).astype(np.uint8)
alpha = ((x * y) % 256).astype(np.uint8)
Image.fromarray(np.stack([gray, alpha], axis=-1), 'LA').save(f'{out}/gray_alpha.png')
expect('gray_alpha', np.moveaxis(np.asarray(Image.open(f'{out}/gray_alpha.png')), -1, 0))

rgba = np.stack([gray, index, 255 - gray, alpha], axis=-1)
Image.fromarray(rgba, 'RGBA').save(f'{out}/rgba.png')
expect('rgba', np.moveaxis(np.asarray(Image.open(f'{out}/rgba.png')), -1, 0))

g16 = ((x * 600 + y * 7) % 65536).astype(np.uint16)
Image.fromarray(g16, 'I;16').save(f'{out}/gray16.png')
expect('gray16', np.asarray(Image.open(f'{out}/gray16.png'))[np.newaxis])

# Transparency in tRNS: a palette with entries of every opacity (0, 100 and
# 126 are below half, 127 and 255 not), a palette with one transparent
# entry (which GDAL also gives as no-data) and a gray ramp with one, a gray
# and an RGB image with one transparent colour (8 and 16 bits). Expected:
# Pillow's RGBA (or LA) samples, the opacity of 16-bit gray (written by
# GDAL) worked out here.
opacity = bytes([0] * 64 + [100] * 32 + [126] * 32 + [127] * 64 + [255] * 32)
p.save(f'{out}/palette_trns.png', transparency=opacity)
p.save(f'{out}/palette_trns_single.png', transparency=5)
g.save(f'{out}/palette_gray_trns.png', transparency=7)
for name in ('palette_trns', 'palette_trns_single'):
    expect(name, np.moveaxis(np.asarray(Image.open(f'{out}/{name}.png').convert('RGBA')), -1, 0))
expect('palette_gray_trns', np.moveaxis(np.asarray(Image.open(f'{out}/palette_gray_trns.png').convert('LA')), -1, 0))
Image.fromarray(gray, 'L').save(f'{out}/gray_trns.png', transparency=9)
expect('gray_trns', np.moveaxis(np.asarray(Image.open(f'{out}/gray_trns.png').convert('LA')), -1, 0))
rgb = np.stack([gray, index, 255 - gray], axis=-1)
Image.fromarray(rgb, 'RGB').save(f'{out}/rgb_trns.png', transparency=(9, 12, 246))
expect('rgb_trns', np.moveaxis(np.asarray(Image.open(f'{out}/rgb_trns.png').convert('RGBA')), -1, 0))
# Pillow writes no tRNS for 16 bits; GDAL's PNG driver writes its no-data.
mem = gdal.GetDriverByName('MEM').Create('', W, H, 1, gdal.GDT_UInt16)
mem.GetRasterBand(1).WriteArray(g16)
mem.GetRasterBand(1).SetNoDataValue(int(g16[3, 5]))
gdal.GetDriverByName('PNG').CreateCopy(f'{out}/gray16_trns.png', mem)
mem = None
g16_read = np.asarray(Image.open(f'{out}/gray16_trns.png')).astype(np.uint16)
expect('gray16_trns', np.stack([g16_read, np.where(g16_read == g16[3, 5], 0, 65535)]))

# A 32-bit integer raster for the data-type refusal (PNG cannot hold one).
d = gdal.GetDriverByName('GTiff').Create(f'{out}/int32.tif', 8, 8, 1, gdal.GDT_Int32)
d = None
print('ok')
