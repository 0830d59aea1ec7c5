# Makes JPEG files whose scans end before their data, and the outputs of
# real encoders, for the JPEG reader's tests: <name>.jpg and beside each
# <name>.expected (float64, band by band, rows top first, as djpeg decodes
# it) and a line of index.txt: name, djpeg's exit status, and for damaged
# files the marker the extraneous bytes stand before and, with restart
# markers, the first row djpeg draws unlike the undamaged file (else -1).
#
# The picture is the earth at a quarter (512 x 256). Damage is 256 bytes
# zeroed (read as valid codes, which run out before the data) or 64 flipped,
# at the first place in the scan before the wanted marker where djpeg's
# first warning names that marker; the search is over a fixed grid, so the
# files are the same at every run.
import os
import subprocess
import sys

import numpy as np
from PIL import Image

out = sys.argv[1]
EARTH = '/usr/share/xplanet/images/earth.jpg'
index = []


def run(args, data=None):
    return subprocess.run(args, input=data, capture_output=True)


def pnm_planes(data):
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    pos += 1
    w, h = int(fields[1]), int(fields[2])
    channels = 3 if fields[0] == b'P6' else 1
    a = np.frombuffer(data[pos:pos + w * h * channels], dtype=np.uint8).reshape(h, w, channels)
    return np.moveaxis(a, -1, 0)


def save(name, data, marker=None, first_row=-1):
    path = f'{out}/{name}.jpg'
    open(path, 'wb').write(data)
    r = run(['djpeg', '-pnm', path])
    np.asarray(pnm_planes(r.stdout), dtype='<f8').tofile(f'{out}/{name}.expected')
    index.append(f'{name} {r.returncode} {marker if marker is not None else -1} {first_row}')
    return r


source = run(['djpeg', '-pnm', '-scale', '1/4', EARTH]).stdout
open(f'{out}/earth.ppm', 'wb').write(source)
Image.open(f'{out}/earth.ppm').convert('L').save(f'{out}/earth.pgm')


def cjpeg(*args, src='earth.ppm'):
    r = run(['cjpeg', *args, f'{out}/{src}'])
    if r.returncode != 0:
        sys.exit(f'cjpeg {args} failed')
    return r.stdout


def segments(data):
    # (marker, start, end) from SOI to EOI; a scan's entropy-coded data goes
    # with its SOS (restart markers inside it).
    parts, i = [], 2
    while i < len(data):
        marker = data[i + 1]
        if marker == 0xD9:
            parts.append((marker, i, i + 2))
            break
        j = i + 2 + int.from_bytes(data[i + 2:i + 4], 'big')
        if marker == 0xDA:
            while not (data[j] == 0xFF and data[j + 1] != 0 and not 0xD0 <= data[j + 1] <= 0xD7):
                j += 1
        parts.append((marker, i, j))
        i = j
    return parts


def damaged(data, lo, hi, marker, want_rst=False):
    # The first damage in data[lo:hi] after which djpeg's first warning is
    # extraneous bytes before marker (any restart marker with want_rst).
    for size, flip in ((256, False), (64, True)):
        for at in range(lo, hi - size, 97):
            d = bytearray(data)
            for k in range(at, at + size):
                d[k] = d[k] ^ 0xFF if flip else 0
            err = run(['djpeg', '-outfile', '/dev/null'], bytes(d)).stderr.decode()
            first = err.splitlines()[0] if err else ''
            if 'extraneous bytes before marker' not in first:
                continue
            m = int(first.rsplit('0x', 1)[1], 16)
            if m == marker or (want_rst and 0xD0 <= m <= 0xD7):
                return bytes(d), m, at
    sys.exit(f'no damage leaves bytes before marker {marker:#x}')


def scan_data(data, k):
    # The entropy-coded bytes of the k-th scan.
    scans = [(s, e) for m, s, e in segments(data) if m == 0xDA]
    s, e = scans[k]
    return s + 2 + int.from_bytes(data[s + 2:s + 4], 'big'), e


def insert_after_scan(data, k, segment):
    _, e = scan_data(data, k)
    return data[:e] + segment + data[e:]


# Baseline: bytes before the end of image; every row needs the one scan.
base = cjpeg()
save('base', base)
lo, hi = scan_data(base, 0)
d, m, _ = damaged(base, lo + (hi - lo) // 2, hi, 0xD9)
save('base_eoi', d, m)

# Restart markers every MCU row (16 rows): bytes before a restart marker;
# the interval they end is the one whose marker comes before the damage.
rst = cjpeg('-restart', '1')
save('restart', rst)
lo, hi = scan_data(rst, 0)
d, m, at = damaged(rst, lo + (hi - lo) // 3, hi, None, want_rst=True)
# The first row djpeg draws unlike the undamaged file: the first of the
# interval the damage is in, less the row above it that takes colour from
# it (2 x 2 subsampled chroma is upsampled from its rows on both sides).
interval = sum(1 for j in range(lo, at) if d[j] == 0xFF and 0xD0 <= d[j + 1] <= 0xD7)
a, b = (pnm_planes(run(['djpeg', '-pnm'], x).stdout) for x in (rst, d))
first_row = int(np.nonzero((a != b).any(axis=(0, 2)))[0].min())
if first_row != interval * 16 - 1:
    sys.exit('the damaged interval is not where it was looked for')
save('restart_rst', d, m, first_row)

# Progressive: bytes before the next scan's header and before a table.
prog = cjpeg('-progressive')
save('progressive', prog)
parts = segments(prog)
for marker in (0xDA, 0xC4):
    k = next(n for n, (mm, s, e) in enumerate([p for p in parts if p[0] == 0xDA])
             if [p for p in parts if p[1] >= e][0][0] == marker and e - s > 1000)
    lo, hi = scan_data(prog, k)
    d, m, _ = damaged(prog, lo, hi, marker)
    save(f'progressive_{marker:02x}', d, m)

# Tables and a restart interval between scans, where a decoder takes them:
# a quantization table again, no restart interval, and the frame's height.
dqt = next(prog[s:e] for mm, s, e in parts if mm == 0xDB)
height = 256
for marker, segment in ((0xDB, dqt), (0xDD, b'\xff\xdd\x00\x04\x00\x00'),
                        (0xDC, b'\xff\xdc\x00\x04' + height.to_bytes(2, 'big'))):
    k = next(n for n, (mm, s, e) in enumerate([p for p in parts if p[0] == 0xDA]) if e - s > 1000)
    data = insert_after_scan(prog, k, segment)
    if run(['djpeg', '-outfile', '/dev/null'], data).returncode != 0:
        sys.exit(f'marker {marker:#x} between scans is not read silently')
    lo, hi = scan_data(data, k)
    d, m, _ = damaged(data, lo, hi, marker)
    save(f'progressive_{marker:02x}', d, m)

# Real encoders' outputs, which must read as djpeg decodes them.
encoders = {
    'cjpeg_gray': cjpeg(src='earth.pgm'),
    'cjpeg_optimize': cjpeg('-optimize'),
    'cjpeg_restart_blocks': cjpeg('-restart', '7B'),
    'cjpeg_arithmetic': cjpeg('-arithmetic'),
    'cjpeg_arithmetic_progressive': cjpeg('-arithmetic', '-progressive'),
    'cjpeg_q100_444': cjpeg('-quality', '100', '-sample', '1x1'),
    'cjpeg_gray_restart': cjpeg('-restart', '3', src='earth.pgm'),
}
for name, args in (('magick', []), ('magick_progressive', ['-interlace', 'JPEG']),
                   ('magick_q97_444', ['-quality', '97', '-sampling-factor', '1x1'])):
    subprocess.run(['convert', f'{out}/earth.ppm', *args, f'{out}/{name}.jpg'], check=True)
    encoders[name] = open(f'{out}/{name}.jpg', 'rb').read()
for name, args in (('gdal', []), ('gdal_progressive', ['-co', 'PROGRESSIVE=ON', '-co', 'QUALITY=90'])):
    subprocess.run(['gdal_translate', '-q', '-of', 'JPEG', *args, f'{out}/earth.ppm', f'{out}/{name}.jpg'],
                   check=True)
    encoders[name] = open(f'{out}/{name}.jpg', 'rb').read()
image = Image.open(f'{out}/earth.ppm')
for name, options in (('pillow', {}), ('pillow_optimize', {'optimize': True}),
                      ('pillow_progressive', {'progressive': True}),
                      ('pillow_q95_444', {'quality': 95, 'subsampling': 0})):
    image.save(f'{out}/{name}.jpg', **options)
    encoders[name] = open(f'{out}/{name}.jpg', 'rb').read()
for name, args in (('jpegtran_copy', ['-copy', 'all']), ('jpegtran_progressive', ['-progressive']),
                   ('jpegtran_restart', ['-restart', '2']), ('jpegtran_arithmetic', ['-arithmetic']),
                   ('jpegtran_optimize', ['-optimize'])):
    encoders[name] = run(['jpegtran', *args], base).stdout
for name, data in encoders.items():
    if save(name, data).returncode != 0:
        sys.exit(f'djpeg warns about {name}')
for f in os.listdir(out):
    if f.endswith('.aux.xml'):
        os.remove(f'{out}/{f}')
open(f'{out}/index.txt', 'w').write('\n'.join(index) + '\n')
print('ok')
