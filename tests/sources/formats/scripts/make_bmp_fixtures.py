# Makes the BMP reader's fixtures with Pillow, ImageMagick and a small
# generator written here, and beside each the samples the reader must
# deliver: <name>.bmp and <name>.expected (float64, band by band, rows top
# first). Files Pillow reads are compared with Pillow's decode; the
# generator's own files with the pixels it encoded.
import struct
import subprocess
import sys

import numpy as np
from osgeo import gdal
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


# RLE8 and RLE4 as an encoder writes them, with every kind of code: runs,
# absolute runs (padded to 16 bits), a move right inside a row over a hole,
# an end of line before the row's end (the rest of the row left out), an
# end of line and a move up over rows left out, an end of line after each
# row's last pixel and the end of the bitmap. Pixels left out are black
# (entry 0 here). The samples expected are the pixels encoded: Pillow 9.4
# reads a move's two bytes twice and GDAL leaves the pixels a move skips
# unset; GDAL's indices of every pixel written check the encoding.
def rle_encode(idx, four, holes):
    # idx: rows top first; holes(file_row) -> list of (start, end) left out.
    def span(row, a, b):
        code, i = b'', a
        while i < b:
            run = 1
            while i + run < b and run < 255 and row[i + run] == row[i]:
                run += 1
            if run >= 3 or b - i < 3:
                code += struct.pack('<BB', run, row[i] * 17 if four else row[i])
                i += run
                continue
            n = 0  # a literal stretch: up to the next run of 3
            while i + n < b and n < 255 and not (i + n + 2 < b and row[i + n] == row[i + n + 1] == row[i + n + 2]):
                n += 1
            n = max(n, 3)
            if four:  # whole 16-bit words of nibbles: GDAL 3.6 misplaces the padding of others
                n = n // 4 * 4
                if n == 0:
                    code += struct.pack('<BB', 1, row[i] * 17)
                    i += 1
                    continue
            values = list(row[i:i + n])
            if four:
                data = bytes((values[k] << 4) | (values[k + 1] if k + 1 < n else 0) for k in range(0, n, 2))
            else:
                data = bytes(values)
            code += struct.pack('<BB', 0, n) + data + b'\0' * (len(data) % 2)
            i += n
        return code

    code, h, w, j = b'', idx.shape[0], idx.shape[1], 0
    while j < h:
        row = idx[h - 1 - j]
        gaps = holes(j)
        if gaps == 'rows':  # this row and the ones after it up to the next drawn row
            skip = 0
            while j + skip < h and holes(j + skip) == 'rows':
                skip += 1
            code += struct.pack('<BBBB', 0, 2, 0, skip)
            j += skip
            continue
        x = 0
        for a, b in gaps:
            code += span(row, x, a) + struct.pack('<BBBB', 0, 2, b - a, 0)
            x = b
        if x < w and not (gaps and gaps[-1][1] == w):
            code += span(row, x, w)
        code += struct.pack('<BB', 0, 0)
        j += 1
    return code + struct.pack('<BB', 0, 1)


def rle_case(name, four):
    entries = 16 if four else 60
    idx = ((x * 5 + y * 3) // 4 % (entries - 1) + 1).astype(int)
    idx[:, 5:12] = idx[:, 5:6]  # long runs
    # Left out: columns 20-25 of file rows 3-8 (a move right), columns 30 to
    # the end of file row 10 (an end of line early), file rows 14-16 (a
    # move up after an end of line).
    holes = lambda j: ('rows' if 14 <= j <= 16 else [(20, 26)] if 3 <= j <= 8 else [(30, W)] if j == 10 else [])
    written = np.ones((H, W), dtype=bool)
    for j in range(H):
        gaps = holes(j)
        if gaps == 'rows':
            written[H - 1 - j, :] = False
        for a, b in gaps if gaps != 'rows' else []:
            written[H - 1 - j, a:b] = False
    idx[~written] = 0
    colours = [(0, 0, 0)] + [((i * 53) % 256, (i * 97 + 30) % 256, (255 - i * 11) % 256) for i in range(1, entries)]
    table = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in colours)
    bmp(name, 4 if four else 8, rle_encode(idx, four, holes), H, 2 if four else 1, table=table)
    if (gdal.Open(f'{out}/{name}.bmp').ReadAsArray()[written] != idx[written]).any():
        sys.exit(f'GDAL does not decode {name}.bmp as encoded')
    expect(name, np.moveaxis(np.asarray(colours, dtype=np.uint8)[idx], -1, 0))


rle_case('rle8_modes', False)
rle_case('rle4_modes', True)
print('ok')
