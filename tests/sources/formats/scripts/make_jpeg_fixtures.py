# Makes the JPEG reader's fixtures with cjpeg, Pillow and GDAL, and beside
# each the samples an independent decoder gives: <name>.jpg and
# <name>.expected (float64, band by band, rows top first). The expected
# samples of 8-bit files come from djpeg (gray and RGB) or Pillow (CMYK,
# which Pillow delivers with the Adobe inversion undone); the 12-bit file's
# from GDAL.
import subprocess
import sys

import numpy as np
from pnm import pnm_planes
from PIL import Image
from osgeo import gdal

out = sys.argv[1]
W, H = 61, 53
gdal.UseExceptions()
y, x = np.mgrid[0:H, 0:W]
gray = ((x * 4 + y * 3) % 256).astype(np.uint8)
rgb = np.stack([gray, ((x * 7) % 256).astype(np.uint8), ((y * 5 + 40) % 256).astype(np.uint8)], axis=-1)


def save_expected(name, planes):
    np.asarray(planes, dtype='<f8').tofile(f'{out}/{name}.expected')


def djpeg(path):
    # djpeg exits with 2 after warnings (a truncated file) and still decodes.
    return pnm_planes(subprocess.run(['djpeg', '-pnm', path], capture_output=True).stdout)


def cjpeg(name, image, *args):
    Image.fromarray(image).save(f'{out}/{name}.pnm')
    subprocess.run(['cjpeg', *args, '-outfile', f'{out}/{name}.jpg', f'{out}/{name}.pnm'], check=True)
    save_expected(name, djpeg(f'{out}/{name}.jpg'))


cjpeg('gray', gray)
cjpeg('rgb', rgb)
cjpeg('progressive', rgb, '-progressive')
cjpeg('restart', rgb, '-restart', '1')

# Truncated: the first 60% of the RGB file; djpeg warns "Premature end of
# JPEG file" (exit 2) and fills the rest as the decoder does after the end
# marker the source manager supplies. The rows above the cut are djpeg's.
data = open(f'{out}/rgb.jpg', 'rb').read()
open(f'{out}/truncated.jpg', 'wb').write(data[:len(data) * 6 // 10])
save_expected('truncated', djpeg(f'{out}/truncated.jpg'))
open(f'{out}/empty.jpg', 'wb').close()
# The progressive file cut in half; 40 bytes of the baseline file's scan
# overwritten from its middle on, starting with a marker ("Corrupt JPEG
# data: premature end of data segment"); and, what changes no sample, three
# bytes between two markers ("extraneous bytes"). djpeg warns on each.
data = open(f'{out}/progressive.jpg', 'rb').read()
open(f'{out}/progressive_cut.jpg', 'wb').write(data[:len(data) // 2])
data = open(f'{out}/rgb.jpg', 'rb').read()
sos = data.index(b'\xff\xda')
mid = (sos + len(data) - 2) // 2
noise = bytes((i * 73 + 5) % 255 for i in range(38))
open(f'{out}/damaged.jpg', 'wb').write(data[:mid] + b'\xff\xd0' + noise + data[mid + 40:])
open(f'{out}/extraneous.jpg', 'wb').write(data[:sos] + b'\x12\x34\x56' + data[sos:])
save_expected('extraneous', djpeg(f'{out}/extraneous.jpg'))
for name in ('truncated', 'progressive_cut', 'damaged', 'extraneous'):
    if subprocess.run(['djpeg', f'{out}/{name}.jpg'], capture_output=True).returncode != 2:
        sys.exit(f'djpeg does not warn about {name}.jpg')


def segments(data):
    # (marker, bytes) from SOI to EOI; a scan's entropy-coded data goes with
    # its SOS.
    out, i = [], 2
    while i < len(data):
        marker = data[i + 1]
        if marker == 0xD9:
            out.append((marker, data[i:i + 2]))
            break
        length = int.from_bytes(data[i + 2:i + 4], 'big')
        j = i + 2 + length
        if marker == 0xDA:
            while not (data[j] == 0xFF and data[j + 1] != 0 and not 0xD0 <= data[j + 1] <= 0xD7):
                j += 1
        out.append((marker, data[i:j]))
        i = j
    return out


# Progressive gray, its last scan of coefficients that are not refined
# (6-63) repeated at the end with the Huffman tables it was coded with, so
# that the component is in `scans` scans: each repeat walks every block
# again (djpeg decodes it, warning only of the inconsistent progression; a
# repeated refinement scan reads its correction bits out of step, which
# libjpeg reports as corrupt data). SOS of one component: Ss, Se, Ah/Al at
# bytes 7, 8, 9.
cjpeg('progressive_gray', gray, '-progressive')
parts = segments(open(f'{out}/progressive_gray.jpg', 'rb').read())
at = [k for k, (m, s) in enumerate(parts) if m == 0xDA and s[7] > 0 and s[9] >> 4 == 0][-1]
tables = at
while parts[tables - 1][0] == 0xC4:
    tables -= 1
last_scan = b''.join(s for _, s in parts[tables:at + 1])
whole = b'\xff\xd8' + b''.join(s for m, s in parts if m != 0xD9) + last_scan + b'\xff\xd9'
if b'Corrupt JPEG data' in subprocess.run(['djpeg', '-verbose', '-verbose', '-verbose'], input=whole,
                                          capture_output=True).stderr:
    sys.exit('the repeated scan reads as corrupt data')
for scans in (30, 40):
    body = b''.join(s for m, s in parts if m != 0xD9)
    extra = scans - sum(1 for m, _ in parts if m == 0xDA)
    open(f'{out}/scans_{scans}.jpg', 'wb').write(b'\xff\xd8' + body + last_scan * extra + b'\xff\xd9')
save_expected('scans_30', djpeg(f'{out}/scans_30.jpg'))

# The progressive RGB file with its frame header declaring 26941 x 10293:
# coefficient arrays of some 830 MB for the scans of a 61 x 53 picture.
data = bytearray(open(f'{out}/progressive.jpg', 'rb').read())
sof = data.index(b'\xff\xc2')
data[sof + 5:sof + 9] = (10293).to_bytes(2, 'big') + (26941).to_bytes(2, 'big')
open(f'{out}/declared_huge.jpg', 'wb').write(data)

cmyk = np.stack([gray, 255 - gray, rgb[..., 1], rgb[..., 2]], axis=-1)
Image.fromarray(cmyk, 'CMYK').save(f'{out}/cmyk.jpg', quality=90)
save_expected('cmyk', np.moveaxis(np.asarray(Image.open(f'{out}/cmyk.jpg').convert('CMYK')), -1, 0))
save_expected('rgb_pillow', np.moveaxis(np.asarray(Image.open(f'{out}/rgb.jpg')), -1, 0))

# 12 bits through GDAL's coder.
m = gdal.GetDriverByName('MEM').Create('', W, H, 1, gdal.GDT_UInt16)
m.GetRasterBand(1).WriteArray((x * 60 + y * 17) % 4096)
gdal.GetDriverByName('JPEG').CreateCopy(f'{out}/twelve.jpg', m)
save_expected('twelve', gdal.Open(f'{out}/twelve.jpg').ReadAsArray()[np.newaxis])
# Cut at 60%: GDAL warns "Premature end of JPEG file".
data = open(f'{out}/twelve.jpg', 'rb').read()
open(f'{out}/twelve_cut.jpg', 'wb').write(data[:len(data) * 6 // 10])
# Three 12-bit components, which the coder stores as YCbCr: GDAL's default
# decode turns them back into RGB near the source.
m = gdal.GetDriverByName('MEM').Create('', W, H, 3, gdal.GDT_UInt16)
rgb12 = np.stack([x * 40 + y * 20, 4095 - x * 50, y * 70 + 200]).astype(np.uint16)
for b in range(3):
    m.GetRasterBand(b + 1).WriteArray(rgb12[b])
gdal.GetDriverByName('JPEG').CreateCopy(f'{out}/twelve_rgb.jpg', m)
save_expected('twelve_rgb', gdal.Open(f'{out}/twelve_rgb.jpg').ReadAsArray())
save_expected('twelve_rgb_source', rgb12)
print('ok')
