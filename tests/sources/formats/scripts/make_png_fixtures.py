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

# A 32-bit integer raster for the data-type refusal (PNG cannot hold one).
d = gdal.GetDriverByName('GTiff').Create(f'{out}/int32.tif', 8, 8, 1, gdal.GDT_Int32)
d = None
print('ok')
