# Makes damaged TIFF and BMP files with GDAL and ImageMagick, each beside
# the undamaged file it was made from, and checks that an independent tool
# sees the damage (tiff2rgba's warning or error, GDAL's refusal) while GDAL
# or Pillow would still draw a picture unlike the undamaged one:
#   TIFF, 256 x 128 RGB, strips of 16 rows or 64 x 64 tiles: the middle
#   block (index 4 of 8) with a quarter of its bytes zeroed, its byte count
#   halved, or a sixteenth of its bytes flipped; <name>.tif, from
#   <codec>_<layout>.tif, and <codec>_<layout>.expected (GDAL's samples of
#   the undamaged file, float64 band by band, rows top first).
#   BMP, RLE8 by ImageMagick: 64 zero bytes, 16 bytes flipped or 8 bytes
#   inserted in the middle of the run-length data.
import struct
import subprocess
import sys

import numpy as np
from osgeo import gdal
from PIL import Image

from tiff_blocks import block_counts

out = sys.argv[1]
W, H = 256, 128
gdal.UseExceptions()
gdal.PushErrorHandler('CPLQuietErrorHandler')
y, x = np.mgrid[0:H, 0:W]
# Smooth waves in steps of 8, which every codec here compresses to a few
# bits a sample (so that damage upsets its codes rather than its literals).
wave = np.sin(x * 0.09 + y * 0.05) * 40 + np.cos(x * 0.03 - y * 0.11) * 50
rgb = (np.stack([wave + 120, wave * 0.5 + x * 0.3 + 40, 200 - wave * 0.7 - y * 0.4]).clip(0, 255) // 8 * 8).astype(
    np.uint8)


def expect(name, planes):
    np.asarray(planes, dtype='<f8').tofile(f'{out}/{name}.expected')


def make(name, options):
    d = gdal.GetDriverByName('GTiff').Create(f'{out}/{name}.tif', W, H, 3, gdal.GDT_Byte, options)
    for b in range(3):
        d.GetRasterBand(b + 1).WriteArray(rgb[b])
    d = None
    expect(name, gdal.Open(f'{out}/{name}.tif').ReadAsArray())


def block(path, index):
    # Offset and byte count of a pixel-interleaved file's block.
    d = gdal.Open(path)
    band = d.GetRasterBand(1)
    across = (W + band.GetBlockSize()[0] - 1) // band.GetBlockSize()[0]
    at = f'{index % across}_{index // across}'
    return int(band.GetMetadataItem(f'BLOCK_OFFSET_{at}', 'TIFF')), int(band.GetMetadataItem(f'BLOCK_SIZE_{at}', 'TIFF'))




MIDDLE = 4


def damage(source, name, how):
    path = f'{out}/{name}.tif'
    data = bytearray(open(f'{out}/{source}.tif', 'rb').read())
    offset, count = block(f'{out}/{source}.tif', MIDDLE)
    start = offset + count // 2
    if how == 'zeroed':
        data[start:start + count // 4] = bytes(count // 4)
    elif how == 'flipped':
        for i in range(start, start + count // 16):
            data[i] ^= 0xFF
    open(path, 'wb').write(data)
    if how == 'halved':
        block_counts(path, lambda k, c: c // 2 if k == MIDDLE else c)


def tiff2rgba_says(name):
    return subprocess.run(['tiff2rgba', f'{out}/{name}.tif', f'{out}/{name}.rgba.tif'], capture_output=True,
                          text=True).stderr


def gdal_draws_another_picture(name, source):
    try:
        got = gdal.Open(f'{out}/{name}.tif').ReadAsArray()
    except RuntimeError:
        return True
    return (got != gdal.Open(f'{out}/{source}.tif').ReadAsArray()).any()


make('jpeg_strips', ['COMPRESS=JPEG', 'PHOTOMETRIC=YCBCR', 'BLOCKYSIZE=16'])
make('jpeg_tiles', ['COMPRESS=JPEG', 'PHOTOMETRIC=YCBCR', 'TILED=YES', 'BLOCKXSIZE=64', 'BLOCKYSIZE=64'])
make('packbits_strips', ['COMPRESS=PACKBITS', 'BLOCKYSIZE=16'])
make('lzw_strips', ['COMPRESS=LZW', 'BLOCKYSIZE=16'])
make('deflate_strips', ['COMPRESS=DEFLATE', 'BLOCKYSIZE=16'])
cases = [('jpeg_strips', 'zeroed', 'Corrupt JPEG data'),
         ('jpeg_strips', 'halved', 'Premature end of JPEG file'),
         ('jpeg_tiles', 'zeroed', 'Corrupt JPEG data'),
         ('jpeg_tiles', 'halved', 'Premature end of JPEG file'),
         ('packbits_strips', 'flipped', 'Discarding'),
         ('lzw_strips', 'flipped', 'code not yet in table'),
         ('deflate_strips', 'halved', 'ZIPDecode')]
for source, how, said in cases:
    name = f'{source}_{how}'
    damage(source, name, how)
    if said not in tiff2rgba_says(name):
        sys.exit(f'tiff2rgba does not say "{said}" of {name}.tif: {tiff2rgba_says(name)}')
    if not gdal_draws_another_picture(name, source):
        sys.exit(f'{name}.tif draws as the undamaged file')

# The LZW file with its last strip running past the end of the file: short,
# not corrupt.
data = open(f'{out}/lzw_strips.tif', 'rb').read()
offset, count = block(f'{out}/lzw_strips.tif', 7)
if offset + count != len(data):
    offset, count = max((block(f'{out}/lzw_strips.tif', k) for k in range(8)), key=lambda b: b[0])
open(f'{out}/lzw_strips_cut.tif', 'wb').write(data[:offset + count // 2])

# RLE8 by ImageMagick (its runs cover each row's padding to 4 bytes, and it
# ends every row with an end-of-line and the data with an end-of-bitmap):
# the picture in 200 colours, 250 x 128 so that rows are padded.
Image.fromarray(np.moveaxis(rgb, 0, -1)[:, :250].copy()).quantize(colors=200).convert('RGB').save(
    f'{out}/rle_source.png')
subprocess.run(['convert', f'{out}/rle_source.png', '-type', 'palette', '-compress', 'RLE', f'BMP3:{out}/rle8.bmp'],
               check=True)
data = open(f'{out}/rle8.bmp', 'rb').read()
if struct.unpack_from('<I', data, 30)[0] != 1:
    sys.exit('ImageMagick did not write RLE8')
pixels = struct.unpack_from('<I', data, 10)[0]
mid = pixels + (len(data) - pixels) // 2
flipped = bytearray(data)
for i in range(mid, mid + 16):
    flipped[i] ^= 0xFF
for name, damaged in [('rle8_zeroed', data[:mid] + bytes(64) + data[mid + 64:]), ('rle8_flipped', flipped),
                      ('rle8_inserted', data[:mid] + bytes((i * 37 + 11) % 256 for i in range(8)) + data[mid:])]:
    open(f'{out}/{name}.bmp', 'wb').write(damaged)
    try:
        gdal.Open(f'{out}/{name}.bmp').ReadAsArray()
        sys.exit(f'GDAL draws {name}.bmp')
    except RuntimeError:
        pass
print('ok')
