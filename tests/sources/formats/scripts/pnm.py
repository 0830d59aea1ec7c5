# Binary PGM/PPM (P5/P6, 8-bit) as decoders such as djpeg write it, read
# into planes: an array of (bands, rows, columns).
import numpy as np


def pnm_planes(data):
    # The header: magic, width, height, maxval, then one whitespace byte.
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
