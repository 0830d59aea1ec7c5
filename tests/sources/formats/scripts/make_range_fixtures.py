# Makes the fixtures of the sample-range table: the same picture of three
# flat 16 x 16 squares (a high, a middle and a low value, left to right) in
# every reader's format and depth, written by the formats' own tools:
# opj_compress for JPEG 2000, gdal_translate for TIFF (NBITS, and the
# MinSampleValue/MaxSampleValue tags from its TIFFTAG_ metadata),
# GDAL's 12-bit JPEG coder, GDAL's PNG driver (NBITS for 4 bits; 12 bits and
# statistics declared in GDAL's .aux.xml beside the file). The one file no
# tool writes, a signed 12-bit TIFF, is packed here by the TIFF rules.
import struct
import subprocess
import sys

out = sys.argv[1]
W, H, SIDE = 48, 16, 16


def tool(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def squares(values):
    return [values[x // SIDE] for _ in range(H) for x in range(W)]


def pgm(name, values, maxval):
    wide = maxval > 255
    with open(f'{out}/{name}.pgm', 'wb') as f:
        f.write(b'P5\n%d %d\n%d\n' % (W, H, maxval))
        f.write(b''.join(struct.pack('>H' if wide else 'B', v) for v in squares(values)))
    return f'{out}/{name}.pgm'


def aux(name, nbits, statistics=None):
    # GDAL's own side file: NBITS in the image-structure domain, statistics
    # in the default one.
    body = f'<Metadata domain="IMAGE_STRUCTURE"><MDI key="NBITS">{nbits}</MDI></Metadata>'
    if statistics is not None:
        body += (f'<Metadata><MDI key="STATISTICS_MINIMUM">{statistics[0]}</MDI>'
                 f'<MDI key="STATISTICS_MAXIMUM">{statistics[1]}</MDI></Metadata>')
    with open(f'{out}/{name}.png.aux.xml', 'w') as f:
        f.write(f'<PAMDataset><PAMRasterBand band="1">{body}</PAMRasterBand></PAMDataset>\n')


u12 = pgm('u12', [4095, 2048, 0], 4095)
u16 = pgm('u16', [65535, 32768, 0], 65535)
u8 = pgm('u8', [255, 128, 0], 255)
u4 = pgm('u4', [15, 8, 0], 15)

# JPEG 2000: the component's precision and signedness.
tool('opj_compress', '-i', u12, '-o', f'{out}/j2k_u12.jp2', '-n', '3')
tool('opj_compress', '-i', u16, '-o', f'{out}/j2k_u16.jp2', '-n', '3')
with open(f'{out}/s12.raw', 'wb') as f:  # opj_compress -F: big-endian words
    f.write(b''.join(struct.pack('>h', v) for v in squares([2047, 0, -2048])))
tool('opj_compress', '-i', f'{out}/s12.raw', '-F', f'{W},{H},1,12,s', '-o', f'{out}/j2k_s12.j2k', '-n', '3')

# TIFF: bits per sample; a declared MinSampleValue/MaxSampleValue.
tool('gdal_translate', '-q', '-ot', 'UInt16', '-co', 'NBITS=12', u12, f'{out}/tiff_u12.tif')
tool('gdal_translate', '-q', '-ot', 'UInt16', '-co', 'NBITS=12', '-mo', 'TIFFTAG_MINSAMPLEVALUE=0', '-mo',
     'TIFFTAG_MAXSAMPLEVALUE=2048', u12, f'{out}/tiff_u12_declared.tif')
tool('gdal_translate', '-q', '-ot', 'UInt16', u16, f'{out}/tiff_u16.tif')

# Signed 12 bits, two samples in three bytes, first sample in the high bits;
# GDAL reads such a file as unsigned, so no tool can be the oracle.
packed = bytearray()
row = [v & 0xFFF for v in squares([2047, 0, -2048])[:W]]
for i in range(0, W, 2):
    a, b = row[i], row[i + 1]
    packed += bytes([a >> 4, ((a & 0xF) << 4) | (b >> 8), b & 0xFF])
data = bytes(packed) * H
tags = [(256, W), (257, H), (258, 12), (259, 1), (262, 1), (273, 0), (277, 1), (278, H), (279, len(data)),
        (339, 2)]
start = 8 + 2 + 12 * len(tags) + 4
ifd = struct.pack('<H', len(tags))
for tag, value in tags:
    value = start if tag == 273 else value
    kind = 4 if tag in (273, 279) else 3
    ifd += struct.pack('<HHII', tag, kind, 1, value) if kind == 4 else struct.pack('<HHIHH', tag, kind, 1, value, 0)
with open(f'{out}/tiff_s12.tif', 'wb') as f:
    f.write(b'II*\0' + struct.pack('<I', 8) + ifd + struct.pack('<I', 0) + data)

# JPEG: GDAL's 12-bit coder, and the 8-bit picture.
tool('gdal_translate', '-q', '-of', 'JPEG', '-ot', 'UInt16', u12, f'{out}/jpeg_u12.jpg')
tool('gdal_translate', '-q', '-of', 'JPEG', u8, f'{out}/jpeg_u8.jpg')

# PNG through GDAL: a 4-bit gray PNG (GDAL reports NBITS=4), 16-bit PNGs
# plain, with NBITS=12 beside them, and with statistics beside them too.
tool('gdal_translate', '-q', '-of', 'PNG', '-co', 'NBITS=4', u4, f'{out}/png_u4.png')
tool('gdal_translate', '-q', '-of', 'PNG', '-ot', 'UInt16', u12, f'{out}/png_u12.png')
tool('gdal_translate', '-q', '-of', 'PNG', '-ot', 'UInt16', u12, f'{out}/png_u12_stats.png')
tool('gdal_translate', '-q', '-of', 'PNG', '-ot', 'UInt16', u16, f'{out}/png_u16.png')
aux('png_u12', 12)
aux('png_u12_stats', 12, (0, 2048))
print('ok')
