#!/usr/bin/env python3
"""Whole-image reversible 5/3 lifting with numpy, kept apart from the C++.

The decoder's results are checked against this: a reduced level is the low
band of the forward transform, an enlarged one the inverse transform run on
the image with detail subbands of zero.

    lifting53.py IN LO HI LEVEL:OUT [LEVEL:OUT ...]

IN and OUT are text: "width height bands", then every sample, band after
band, row after row. LEVEL > 0 reduces by that many levels, LEVEL < 0
enlarges, 0 copies. Output samples are clamped to [LO, HI].
"""

import sys

import numpy as np


def round_quarter(s):
    # s / 4 to the nearest integer, halves to the even neighbour.
    q, r = np.divmod(s, 4)
    return q + (r > 2) + ((r == 2) & (q % 2 == 1))


def round_half(s):
    # s / 2 to the nearest integer, halves to the even neighbour.
    q, r = np.divmod(s, 2)
    return q + ((r == 1) & (q % 2 == 1))


def neighbours(x):
    """Left and right neighbour of every sample along axis 0, with the
    signal mirrored about its end samples (x[-1] = x[1], x[n] = x[n-2])."""
    n = x.shape[0]
    idx = np.arange(n)
    left = np.abs(idx - 1)
    right = idx + 1
    right = np.where(right >= n, 2 * (n - 1) - right, right)
    return x[left], x[right]


def inverse_1d(x):
    # x holds low samples at even and high samples at odd positions.
    x = x.copy()
    if x.shape[0] < 2:
        return x
    a, b = neighbours(x)
    x[0::2] -= round_quarter(a[0::2] + b[0::2])
    a, b = neighbours(x)
    x[1::2] += round_half(a[1::2] + b[1::2])
    return x


def forward_1d(x):
    x = x.copy()
    if x.shape[0] < 2:
        return x
    a, b = neighbours(x)
    x[1::2] -= round_half(a[1::2] + b[1::2])
    a, b = neighbours(x)
    x[0::2] += round_quarter(a[0::2] + b[0::2])
    return x


def reduce_once(img):
    # The inverse runs vertically first, so the forward runs horizontally first.
    t = forward_1d(img.T).T
    t = forward_1d(t)
    return t[0::2, 0::2]


def enlarge_once(img):
    h, w = img.shape
    x = np.zeros((2 * h, 2 * w), dtype=np.int64)
    x[0::2, 0::2] = img
    x = inverse_1d(x)
    return inverse_1d(x.T).T


def at_level(img, level):
    out = img
    for _ in range(max(level, 0)):
        out = reduce_once(out)
    for _ in range(max(-level, 0)):
        out = enlarge_once(out)
    return out


def read_image(path):
    with open(path) as f:
        words = f.read().split()
    w, h, bands = (int(v) for v in words[:3])
    data = np.array([int(v) for v in words[3:]], dtype=np.int64)
    if data.size != w * h * bands:
        raise SystemExit("%s: expected %d samples, found %d" % (path, w * h * bands, data.size))
    return [data[b * w * h:(b + 1) * w * h].reshape(h, w) for b in range(bands)]


def write_image(path, bands):
    h, w = bands[0].shape
    with open(path, "w") as f:
        f.write("%d %d %d\n" % (w, h, len(bands)))
        for band in bands:
            for row in band:
                f.write(" ".join(str(int(v)) for v in row))
                f.write("\n")


def main(argv):
    if len(argv) < 5:
        sys.stderr.write(__doc__)
        return 2
    bands = read_image(argv[1])
    lo, hi = int(argv[2]), int(argv[3])
    for job in argv[4:]:
        level, _, out = job.partition(":")
        write_image(out, [np.clip(at_level(b, int(level)), lo, hi) for b in bands])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
