# Makes the BMP reader's fixtures with Pillow, ImageMagick and a small
# generator written here, and beside each the samples the reader must
# deliver: <name>.bmp and <name>.expected (float64, band by band, rows top
# first). Files Pillow reads are compared with Pillow's decode; the
# generator's own files with the pixels it encoded.
import struct
import subprocess
import sys

import numpy as np
from PIL import Image

out = sys.argv[1]
W, H = 37, 23
y, x = np.mgrid[0:H, 0:W]
rgb = np.stack([(x * 7 + y) % 256, (y * 11) % 256, (x * 3 + y * 5 + 17) % 256], axis=-1).astype(np.uint8)
MAGICK = '/usr/bin/convert'


def expect(name, planes):
    np.asarray(planes, dtype='<f8').tofile(f'{out}/{name}.expected')


def pillow_planes(path, bands):
    a = np.asarray(Image.open(path).convert('RGB'))
    return np.moveaxis(a, -1, 0)[:bands]


def from_pillow(name, bands):
    expect(name, pillow_planes(f'{out}/{name}.bmp', bands))


# Pillow: 24-bit, 8-bit colour palette, 8-bit gray.
Image.fromarray(rgb).save(f'{out}/rgb24.bmp')
from_pillow('rgb24', 3)
pal = Image.fromarray(rgb).quantize(colors=200)
pal.save(f'{out}/pal8.bmp')
from_pillow('pal8', 3)
gray = ((x * 5 + y * 3) % 256).astype(np.uint8)
Image.fromarray(gray, 'L').save(f'{out}/gray8.bmp')
from_pillow('gray8', 1)

# ImageMagick: RLE8, the core header of BMP2, BMP3, a 16-colour image.
Image.fromarray(rgb).quantize(colors=60).convert('RGB').save(f'{out}/src60.png')
subprocess.run([MAGICK, f'{out}/src60.png', '-type', 'palette', '-compress', 'RLE', f'BMP3:{out}/rle8.bmp'], check=True)
from_pillow('rle8', 3)
subprocess.run([MAGICK, f'{out}/src60.png', '-type', 'palette', f'BMP2:{out}/core.bmp'], check=True)
from_pillow('core', 3)
subprocess.run([MAGICK, f'{out}/src60.png', f'BMP3:{out}/bmp3.bmp'], check=True)
from_pillow('bmp3', 3)
Image.fromarray(rgb).quantize(colors=16).convert('RGB').save(f'{out}/src16.png')
subprocess.run([MAGICK, f'{out}/src16.png', '-type', 'palette', f'BMP3:{out}/pal4.bmp'], check=True)
from_pillow('pal4', 3)


# The generator: info header, optional masks and table, rows as given.
def bmp(name, bits, rows_bytes, height, compression=0, masks=None, table=None, file_header=True):
    info = struct.pack('<IiiHHIIiiII', 40, W, height, 1, bits, compression, len(rows_bytes), 0, 0,
                       len(table) // 4 if table else 0, 0)
    extra = b''.join(struct.pack('<I', m) for m in masks) if masks else b''
    body = info + extra + (table or b'') + rows_bytes
    data = (b'BM' + struct.pack('<IHHI', 14 + len(body), 0, 0, 14 + len(body) - len(rows_bytes)) + body
            if file_header else body)
    open(f'{out}/{name}.bmp', 'wb').write(data)


def pad(row):
    return row + b'\0' * ((4 - len(row) % 4) % 4)


def bottom_up(rows):
    return b''.join(reversed(rows))


r5, g6, b5 = (rgb[..., 0] >> 3).astype(int), (rgb[..., 1] >> 2).astype(int), (rgb[..., 2] >> 3).astype(int)
rows565 = [pad(b''.join(struct.pack('<H', (int(r5[j, i]) << 11) | (int(g6[j, i]) << 5) | int(b5[j, i]))
                        for i in range(W))) for j in range(H)]
bmp('bitfields565', 16, bottom_up(rows565), H, 3, [0xF800, 0x07E0, 0x001F])
expect('bitfields565', [r5 * 255 // 31, g6 * 255 // 63, b5 * 255 // 31])

g5 = (rgb[..., 1] >> 3).astype(int)
rows555 = [pad(b''.join(struct.pack('<H', (int(r5[j, i]) << 10) | (int(g5[j, i]) << 5) | int(b5[j, i]))
                        for i in range(W))) for j in range(H)]
bmp('rgb555', 16, bottom_up(rows555), H)
expect('rgb555', [r5 * 255 // 31, g5 * 255 // 31, b5 * 255 // 31])

rows32 = [b''.join(struct.pack('<I', (int(rgb[j, i, 0]) << 16) | (int(rgb[j, i, 1]) << 8) | int(rgb[j, i, 2]))
                   for i in range(W)) for j in range(H)]
bmp('rgb32', 32, bottom_up(rows32), H)
expect('rgb32', np.moveaxis(rgb, -1, 0))
rows32m = [b''.join(struct.pack('<I', (int(rgb[j, i, 2]) << 24) | (int(rgb[j, i, 1]) << 16) | (int(rgb[j, i, 0]) << 8))
                    for i in range(W)) for j in range(H)]
bmp('bitfields32', 32, bottom_up(rows32m), H, 3, [0xFF00, 0xFF0000, 0xFF000000])
expect('bitfields32', np.moveaxis(rgb, -1, 0))

rows24 = [pad(rgb[j, :, ::-1].tobytes()) for j in range(H)]
bmp('topdown', 24, b''.join(rows24), -H)
expect('topdown', np.moveaxis(rgb, -1, 0))
bmp('noheader', 24, bottom_up(rows24), H, file_header=False)
expect('noheader', np.moveaxis(rgb, -1, 0))

# RLE4 by hand: each row a run of two alternating colours, then an
# absolute run of the row's last 4 pixels, then end of line.
table16 = b''.join(struct.pack('<BBBB', (i * 16) % 256, (i * 40) % 256, 255 - i * 10, 0) for i in range(16))
colours16 = [((i * 16) % 256, (i * 40) % 256, 255 - i * 10) for i in range(16)]  # b, g, r
rle, idx = b'', np.zeros((H, W), dtype=int)
for j in range(H):  # file rows are bottom-up
    row = H - 1 - j
    a, b = j % 16, (j * 3 + 1) % 16
    rle += struct.pack('<BB', W - 4, (a << 4) | b)
    absolute = [(j + k) % 16 for k in range(4)]
    rle += struct.pack('<BB', 0, 4) + bytes([(absolute[0] << 4) | absolute[1], (absolute[2] << 4) | absolute[3]])
    rle += struct.pack('<BB', 0, 0)
    idx[row, :W - 4] = [a if k % 2 == 0 else b for k in range(W - 4)]
    idx[row, W - 4:] = absolute
rle += struct.pack('<BB', 0, 1)
bmp('rle4', 4, rle, H, 2, table=table16)
expect('rle4', [[[colours16[idx[j, i]][2 - c] for i in range(W)] for j in range(H)] for c in range(3)])
print('ok')
