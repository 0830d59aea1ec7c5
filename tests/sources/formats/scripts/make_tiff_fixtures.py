# Makes the TIFF reader's fixtures with GDAL (and tiffcp/tiffset for what
# GDAL does not write), and beside each one the samples the reader must
# deliver, worked out here from the values written (or, for the 1-bit
# palette, as Pillow decodes it): <name>.tif and <name>.expected (float64,
# band by band, rows top first).
import struct
import subprocess
import sys

import numpy as np
from osgeo import gdal, osr
from PIL import Image

from tiff_blocks import block_counts

out = sys.argv[1]
W, H = 45, 37
gdal.UseExceptions()


def pattern(bands, lo, hi, dtype):
    b, r, c = np.mgrid[0:bands, 0:H, 0:W]
    span = hi - lo + 1
    return (lo + (b * 37 + r * 5 + c * 3) % span).astype(dtype)


def make(name, data, gdal_type, options=(), table=None, nodata=None):
    bands = data.shape[0]
    d = gdal.GetDriverByName('GTiff').Create(f'{out}/{name}.tif', W, H, bands, gdal_type, list(options))
    for i in range(bands):
        d.GetRasterBand(i + 1).WriteArray(data[i])
        if nodata is not None:
            d.GetRasterBand(i + 1).SetNoDataValue(nodata)
    if table is not None:
        ct = gdal.ColorTable()
        for i, e in enumerate(table):
            ct.SetColorEntry(i, tuple(int(v) for v in e) + (255,))
        d.GetRasterBand(1).SetColorTable(ct)
    d = None


def expect(name, values):
    np.asarray(values, dtype='<f8').tofile(f'{out}/{name}.expected')


def tool(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# Whole bytes, several layouts of the same RGB pixels.
rgb = pattern(3, 0, 255, np.uint8)
for name, opts in [('rgb_strips', ['BLOCKYSIZE=5']), ('rgb_tiled', ['TILED=YES', 'BLOCKXSIZE=16', 'BLOCKYSIZE=16']),
                   ('rgb_band', ['INTERLEAVE=BAND', 'BLOCKYSIZE=7'])]:
    make(name, rgb, gdal.GDT_Byte, opts)
    expect(name, rgb)
tool('tiffcp', '-c', 'lzw', f'{out}/rgb_strips.tif', f'{out}/rgb_lzw.tif')
expect('rgb_lzw', rgb)

# 1, 4 and 12 bits: 1-bit samples widen to 0/255, the others keep their
# values; min-is-white inverts within the precision.
bits1 = pattern(1, 0, 1, np.uint8)
make('nbits1', bits1, gdal.GDT_Byte, ['NBITS=1'])
expect('nbits1', bits1 * 255)
make('nbits1_white', bits1, gdal.GDT_Byte, ['NBITS=1', 'PHOTOMETRIC=MINISWHITE'])
expect('nbits1_white', (1 - bits1) * 255)
bits4 = pattern(1, 0, 15, np.uint8)
make('nbits4', bits4, gdal.GDT_Byte, ['NBITS=4'])
expect('nbits4', bits4)
make('nbits4_white', bits4, gdal.GDT_Byte, ['NBITS=4', 'PHOTOMETRIC=MINISWHITE'])
expect('nbits4_white', 15 - bits4.astype(np.int64))
bits12 = pattern(1, 0, 4095, np.uint16)
make('nbits12', bits12, gdal.GDT_UInt16, ['NBITS=12', 'BLOCKYSIZE=4'])
expect('nbits12', bits12)
make('nbits12_white', bits12, gdal.GDT_UInt16, ['NBITS=12', 'PHOTOMETRIC=MINISWHITE'])
expect('nbits12_white', 4095 - bits12.astype(np.int64))
gray8 = pattern(1, 0, 255, np.uint8)
make('white8', gray8, gdal.GDT_Byte, ['PHOTOMETRIC=MINISWHITE'])
expect('white8', 255 - gray8.astype(np.int64))

# Palettes: colour entries deliver the colour map's high bytes; an all-gray
# map keeps the indices in one band.
index = pattern(1, 0, 255, np.uint8)
colours = np.array([[(i * 7) % 256, (i * 13 + 5) % 256, 255 - i] for i in range(256)])
make('palette', index, gdal.GDT_Byte, table=colours)
expect('palette', np.stack([colours[index[0], k] for k in range(3)]))
grays = np.array([[i, i, i] for i in range(256)])
make('palette_gray', index, gdal.GDT_Byte, table=grays)
expect('palette_gray', index)
# Two colours in 1-bit indices: a set bit is entry 1, as Pillow reads it.
make('palette1', bits1, gdal.GDT_Byte, ['NBITS=1'], table=[[200, 30, 10], [20, 240, 90]])
expect('palette1', np.moveaxis(np.asarray(Image.open(f'{out}/palette1.tif').convert('RGB')), -1, 0))

cmyk = pattern(4, 0, 255, np.uint8)
make('cmyk', cmyk, gdal.GDT_Byte, ['PHOTOMETRIC=CMYK'])
expect('cmyk', cmyk)
# Its 16-bit twin: each byte spread over the word (times 257), plus low
# bits that stay within half a level of it.
wide = cmyk.astype(np.int64) * 257 + pattern(4, 0, 99, np.int64) - 50
cmyk16 = np.clip(wide, 0, 65535).astype(np.uint16)
make('cmyk16', cmyk16, gdal.GDT_UInt16, ['PHOTOMETRIC=CMYK'])
expect('cmyk16', cmyk16)
rgba = pattern(4, 0, 255, np.uint8)
make('rgba', rgba, gdal.GDT_Byte, ['ALPHA=YES'])
expect('rgba', rgba)
s16 = pattern(2, -3000, 3000, np.int16)
make('int16', s16, gdal.GDT_Int16)
expect('int16', s16)
f32 = pattern(1, 0, 1000, np.float32) / np.float32(7.0)
make('float32', f32, gdal.GDT_Float32, ['TILED=YES', 'BLOCKXSIZE=32', 'BLOCKYSIZE=32'])
expect('float32', f32)

# YCbCr with JPEG compression is delivered as RGB: what GDAL decodes.
make('ycbcr', rgb, gdal.GDT_Byte, ['COMPRESS=JPEG', 'PHOTOMETRIC=YCBCR'])
expect('ycbcr', gdal.Open(f'{out}/ycbcr.tif').ReadAsArray())
# YCbCr of other codecs goes through libtiff's RGBA conversion, as GDAL and
# tiff2rgba read it: LZW strips of 5 rows retagged as YCbCr (libtiff's
# default 2 x 2 chroma subsampling, the last strip short), and Pillow's
# uncompressed YCbCr.
tool('tiffcp', '-c', 'lzw', f'{out}/rgb_strips.tif', f'{out}/ycbcr_lzw.tif')
tool('tiffset', '-s', '262', '6', f'{out}/ycbcr_lzw.tif')
Image.fromarray(np.moveaxis(rgb, 0, 2), 'RGB').convert('YCbCr').save(f'{out}/ycbcr_plain.tif')
for name in ['ycbcr_lzw', 'ycbcr_plain']:
    expect(name, gdal.Open(f'{out}/{name}.tif').ReadAsArray())
# CIELab, which the reader does not map.
tool('tiffcp', f'{out}/rgb_strips.tif', f'{out}/cielab.tif')
tool('tiffset', '-s', '262', '8', f'{out}/cielab.tif')

# GeoTIFF, no-data, world file, resolution tags.
ds = gdal.GetDriverByName('GTiff').Create(f'{out}/geotiff.tif', W, H, 1, gdal.GDT_Byte)
ds.GetRasterBand(1).WriteArray(gray8[0])
ds.GetRasterBand(1).SetNoDataValue(7)
ds.SetGeoTransform((500000.0, 30.0, 0.0, 4200000.0, 0.0, -30.0))
srs = osr.SpatialReference()
srs.ImportFromEPSG(32633)
ds.SetProjection(srs.ExportToWkt())
ds = None
expect('geotiff', gray8)
make('plain', gray8, gdal.GDT_Byte)
expect('plain', gray8)
with open(f'{out}/plain.tfw', 'w') as f:
    f.write('2.0\n0.0\n0.0\n-2.0\n1000.0\n2000.0\n')
make('resolution', gray8, gdal.GDT_Byte)
tool('tiffset', '-s', '282', '300', f'{out}/resolution.tif')
tool('tiffset', '-s', '283', '300', f'{out}/resolution.tif')
expect('resolution', gray8)

# Blocks never written (GDAL's SPARSE_OK: offset and byte count 0), and a
# count array shorter than RowsPerStrip asks for: GDAL draws them as 0, or
# as the no-data value. Only the first block holds data.
def sparse(name, bands, options, nodata=None):
    d = gdal.GetDriverByName('GTiff').Create(f'{out}/{name}.tif', W, H, bands, gdal.GDT_Byte,
                                             ['SPARSE_OK=TRUE'] + options)
    for b in range(bands):
        if nodata is not None:
            d.GetRasterBand(b + 1).SetNoDataValue(nodata)
        d.GetRasterBand(b + 1).WriteArray(rgb[b % 3, :8, :16] + 1, 0, 0)
    d = None
    expect(name, gdal.Open(f'{out}/{name}.tif').ReadAsArray())


sparse('sparse_strips', 1, ['BLOCKYSIZE=8'])
sparse('sparse_tiles', 1, ['TILED=YES', 'BLOCKXSIZE=16', 'BLOCKYSIZE=16'])
sparse('sparse_lzw', 1, ['BLOCKYSIZE=8', 'COMPRESS=LZW'])
sparse('sparse_planar', 3, ['BLOCKYSIZE=8', 'INTERLEAVE=BAND'])
sparse('sparse_nodata', 3, ['TILED=YES', 'BLOCKXSIZE=16', 'BLOCKYSIZE=16', 'COMPRESS=DEFLATE'], nodata=9)
# A file of which nothing was written.
d = gdal.GetDriverByName('GTiff').Create(f'{out}/sparse_all.tif', W, H, 1, gdal.GDT_Byte,
                                         ['SPARSE_OK=TRUE', 'BLOCKYSIZE=8'])
d = None
expect('sparse_all', gdal.Open(f'{out}/sparse_all.tif').ReadAsArray())


# A strip with a real offset and a byte count of 0: GDAL draws it as 0
# too, never as the bytes at its offset (another strip's).
make('zero_count', gray8, gdal.GDT_Byte, ['BLOCKYSIZE=8'])
block_counts(f'{out}/zero_count.tif', lambda k, c: 0 if k == 2 else c)
zero_count = gdal.Open(f'{out}/zero_count.tif').ReadAsArray()
if zero_count[16:24].any() or not zero_count[24:].any():
    sys.exit('GDAL does not draw the strip of count 0 as 0')
expect('zero_count', zero_count)
make('short_counts', gray8, gdal.GDT_Byte, [f'BLOCKYSIZE={H}'])
tool('tiffset', '-s', '278', '16', f'{out}/short_counts.tif')
expect('short_counts', gdal.Open(f'{out}/short_counts.tif').ReadAsArray())

# Gray colour maps other than the identity ramp, as Pillow applies them: a
# scanned page's 1 bit with 0 = white, 16 gray levels in 4 bits, a negative.
for name, nbits, data, levels in [('gray_map1', 1, bits1, [255, 0]),
                                  ('gray_map4', 4, bits4, [i * 17 for i in range(16)]),
                                  ('gray_map8', 8, gray8, [255 - i for i in range(256)])]:
    make(name, data, gdal.GDT_Byte, [f'NBITS={nbits}'] if nbits < 8 else [],
         table=[[v, v, v] for v in levels])
    expect(name, np.asarray(Image.open(f'{out}/{name}.tif').convert('L'))[np.newaxis])

# Min-is-white gray with unassociated opacity: only the gray is inverted,
# as tiff2rgba reads it (opacity 255 everywhere, so its premultiplying
# changes nothing).
make('white_alpha', np.stack([gray8[0], np.full((H, W), 255, np.uint8)]), gdal.GDT_Byte,
     ['PHOTOMETRIC=MINISWHITE', 'ALPHA=YES'])
tool('tiff2rgba', f'{out}/white_alpha.tif', f'{out}/white_alpha_rgba.tif')
rgba_ref = np.asarray(Image.open(f'{out}/white_alpha_rgba.tif'))
expect('white_alpha', np.stack([rgba_ref[..., 0], rgba_ref[..., 3]]))
print('ok')
