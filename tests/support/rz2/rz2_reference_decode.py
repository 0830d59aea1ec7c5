#!/usr/bin/python3
"""Reference decoder of RZ2 files, written apart from the C++ decoder.

It parses the file itself, decodes every block of every subband whole,
dequantises, synthesises the whole frame in float32 with numpy and writes
the presented image at one reader level as raw planes (band after band,
native byte order). The dither table comes from a file of 128 x 128 float32
values that the calling test writes.

usage: rz2_reference_decode.py FILE --dither TABLE --level A --type u8|u16|f32
                               --out OUT [--offset N] [--no-dither]
"""
import argparse
import struct
import sys

import numpy as np

F32 = np.float32
K = 1.1496044397354126
INV_K = 0.8698644206960049
K2F = F32(1.3215904)
S = 1.5133281569763917
LIFT = [F32(0.44350684), F32(0.88291109), F32(0.052980117), F32(1.5861344)]


def u32(b, o):
    return struct.unpack_from(">I", b, o)[0]


class Header:
    def __init__(self, b):
        if b[0:4] != b"vorx":
            raise ValueError("not an RZ2 file")
        self.bands, self.levels, self.width, self.height = struct.unpack_from(">IIII", b, 7)
        n = 3 * self.levels + 1
        self.offsets = list(struct.unpack_from(">%dI" % n, b, 23))
        pos = 23 + 4 * n
        self.metadata = 0
        self.region = (0, 0, self.width - 1, self.height - 1)
        self.level_offset = 0
        m = b[pos:pos + 2]
        pos += 2
        if m == b"\xff\xd0":
            self.metadata = u32(b, pos)
            m = b[pos + 4:pos + 6]
            pos += 6
        if m == b"\xff\xd2":
            v = struct.unpack_from(">5I", b, pos)
            self.region = v[:4]
            self.level_offset = v[4]


class Bits:
    """MSB-first bits with the block's byte-stuffing rules."""

    def __init__(self, data, pos, limit):
        self.d, self.pos, self.limit = data, pos, limit
        self.cur, self.bit = 0, 0

    def load(self, code_mode):
        if self.pos >= self.limit:
            raise ValueError("block code runs past its bytes")
        self.cur = self.d[self.pos]
        self.pos += 1
        self.bit = 0
        if self.cur == 0xFF:
            if code_mode:
                self.pos += 1
            elif self.pos < self.limit and self.d[self.pos] == 0:
                self.pos += 1
            else:
                self.pos -= 1

    def take(self, code_mode):
        v = (self.cur >> (7 - self.bit)) & 1
        self.bit += 1
        if self.bit == 8:
            self.load(code_mode)
        return v

    def extra(self, n):
        v = 0
        for _ in range(n):
            v = (v << 1) | self.take(False)
        return v


def code_table(counts, symbols):
    """Canonical codes as a dict (length, code) -> symbol."""
    table, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(counts[length - 1]):
            table[(length, code)] = symbols[k]
            code += 1
            k += 1
        code <<= 1
    return table


def decode_block(data, start, count, table, bw, bh):
    out = np.zeros(bw * bh, dtype=np.int64)
    if data[start] != 0xFF or data[start + 1] != 0xA3:
        raise ValueError("block marker")
    r = Bits(data, start + 3, start + count + 2)
    r.cur = data[start + 2]
    if r.cur == 0xFF:
        if data[start + 3] != 0:
            return out
        r.pos = start + 4
    n = 0
    while n < bw * bh:
        length, code = 0, 0
        while True:
            code = (code << 1) | r.take(True)
            length += 1
            if (length, code) in table:
                s = table[(length, code)]
                break
            if length > 16:
                raise ValueError("no such code")
        if s <= 100:
            n += s
        elif s >= 107:
            out[n] = s - 180
            n += 1
        elif s in (101, 102):
            v = r.extra(8)
            out[n] = v if s == 101 else -v
            n += 1
        elif s in (103, 104):
            v = r.extra(16)
            v = v - 65536 if v >= 32768 else v
            out[n] = v if s == 103 else -v
            n += 1
        elif s == 105:
            n += r.extra(8)
        else:
            n += r.extra(16)
    return out


def low_size(size, level):
    if level < 0:
        return size << (-level)
    for _ in range(level):
        size = (size + 1) // 2
    return size


def root_gain(e):
    if e >= 0:
        g = F32(1.0)
        for _ in range(e):
            g = F32(g * K2F)
        return g
    result, base, n = F32(1.0), K2F, -e
    while n:
        if n & 1:
            result = F32(result * base)
        base = F32(base * base)
        n >>= 1
    return F32(F32(1.0) / result)


def level_scale(level):
    result, base, n = 1.0, S, abs(level)
    while n:
        if n & 1:
            result = result * base
        base = base * base
        n >>= 1
    return 1.0 / result if level < 0 else result


def leaf_gain(e, subband, levels):
    """Gain of a leaf of the tree whose root lies at level e."""
    g = root_gain(e)
    if subband == 0:
        steps, kind = levels - e, 0
    else:
        level = levels - (subband - 1) // 3
        steps, kind = level - 1 - e, (subband - 1) % 3 + 1
    for _ in range(steps):
        g = F32(float(g) * K * K)
    if kind:
        fx = INV_K if kind in (1, 3) else K
        fy = INV_K if kind in (2, 3) else K
        g = F32(float(g) * fx * fy)
    return g


def subband_size(h, j):
    level = h.levels if j == 0 else h.levels - (j - 1) // 3
    kind = 0 if j == 0 else (j - 1) % 3 + 1
    if kind == 0:
        return low_size(h.width, level), low_size(h.height, level)
    pw, ph = low_size(h.width, level - 1), low_size(h.height, level - 1)
    w = pw // 2 if kind in (1, 3) else (pw + 1) // 2
    hh = ph // 2 if kind in (2, 3) else (ph + 1) // 2
    return w, hh


def decode_subband(data, h, j, e, dither, table):
    """Dequantised planes (bands, height, width) of subband j for a tree at
    level e."""
    w, hh = subband_size(h, j)
    planes = np.zeros((h.bands, hh, w), dtype=F32)
    off = h.offsets[j]
    if off == 0:
        return planes
    dx, dy = data[off + 2], data[off + 3]
    groups = u32(data, off + 4)
    if groups == 0:
        return planes
    later = [o for o in h.offsets[j + 1:] if o != 0]
    end = later[0] if later else (h.metadata if h.metadata else len(data) - 2)
    esize = (h.bands + 4) * 4
    entries = []
    for g in range(groups):
        p = off + 8 + g * esize
        bo = list(struct.unpack_from(">%dI" % h.bands, data, p))
        rect = struct.unpack_from(">4I", data, p + 4 * h.bands)
        entries.append((bo, rect))
    starts = [next((o for o in bo if o), 0) for bo, _ in entries] + [end]
    x = None
    gain = leaf_gain(e, j, h.levels)
    for g, (bo, (x0, y0, x1, y1)) in enumerate(entries):
        for b in range(h.bands):
            if bo[b] == 0:
                continue
            band_end = next((o for o in bo[b + 1:] if o), 0) or next(s for s in starts[g + 1:] if s)
            p = bo[b] + 2
            counts = list(data[p:p + 16])
            nsym = sum(counts)
            symbols = list(data[p + 16:p + 16 + nsym])
            p += 16 + nsym
            step = struct.unpack_from(">f", data, p)[0]
            bw, bh = u32(data, p + 4), u32(data, p + 8)
            p += 12
            gw, gh = x1 - x0 + 1, y1 - y0 + 1
            nx, ny = -(-gw // bw), -(-gh // bh)
            offs = list(struct.unpack_from(">%dI" % (nx * ny), data, p))
            table_codes = code_table(counts, symbols)
            x = F32(F32(F32(1.0) / F32(level_scale(e))) / gain) * F32(step)
            for k, bo_k in enumerate(offs):
                cnt = (offs[k + 1] if k + 1 < len(offs) else band_end) - bo_k
                bx0, by0 = x0 + (k % nx) * bw, y0 + (k // nx) * bh
                bx1, by1 = min(x1, bx0 + bw - 1), min(y1, by0 + bh - 1)
                cw, ch = bx1 - bx0 + 1, by1 - by0 + 1
                ints = decode_block(data, bo_k, cnt, table_codes, cw, ch).reshape(ch, cw)
                vals = np.zeros((ch, cw), dtype=F32)
                if x != 0:
                    fi = ints.astype(F32)
                    pos = np.where(ints > 0, (fi - F32(0.44)) * x + F32(0.5) * x, F32(0))
                    neg = np.where(ints < 0, (fi + F32(0.44)) * x - F32(0.5) * x, F32(0))
                    vals = np.where(ints > 0, pos, np.where(ints < 0, neg, F32(0))).astype(F32)
                    if dither and b == 0:
                        rows = (np.arange(by0, by1 + 1) + dy) % 128
                        cols = (np.arange(bx0, bx1 + 1) + dx) % 128
                        vals = (vals + F32(-x) * table[np.ix_(rows, cols)]).astype(F32)
                planes[b, by0:by1 + 1, bx0:bx1 + 1] = vals
    return planes


def reflect(p, n):
    if n <= 1:
        return np.zeros_like(p)
    period = 2 * (n - 1)
    p = np.mod(p, period)
    return np.where(p < n, p, period - p)


def synth_axis0(low, high):
    """Whole-signal synthesis along axis 0 of (low, high) stacks."""
    n = low.shape[0] + high.shape[0]
    x = np.zeros((n,) + low.shape[1:], dtype=F32)
    x[0::2] = low
    x[1::2] = high
    if n == 1:
        return x
    ev, od = np.arange(0, n, 2), np.arange(1, n, 2)
    for idx, k, sign in ((ev, LIFT[0], -1), (od, LIFT[1], -1), (ev, LIFT[2], 1), (od, LIFT[3], 1)):
        nb = x[reflect(idx - 1, n)] + x[reflect(idx + 1, n)]
        x[idx] = x[idx] - k * nb if sign < 0 else x[idx] + k * nb
    return x


def decode(data, dither_table, a, dither):
    h = Header(data)
    e = a + h.level_offset
    D = h.levels
    low = decode_subband(data, h, 0, e, dither, dither_table)
    for level in range(D, e, -1):
        pw, ph = low_size(h.width, level - 1), low_size(h.height, level - 1)
        det = []
        for kind in (1, 2, 3):
            j = 3 * (D - level) + kind
            if level >= 1:
                det.append(decode_subband(data, h, j, e, dither, dither_table))
            else:
                w = pw // 2 if kind in (1, 3) else (pw + 1) // 2
                hh = ph // 2 if kind in (2, 3) else (ph + 1) // 2
                det.append(np.zeros((h.bands, hh, w), dtype=F32))
        hl, lh, hh_ = det
        out = np.zeros((h.bands, ph, pw), dtype=F32)
        for b in range(h.bands):
            lo = synth_axis0(low[b], lh[b])
            hi = synth_axis0(hl[b], hh_[b])
            out[b] = synth_axis0(lo.T, hi.T).T
        low = out
    # The window at reader level a.
    x0, y0, x1, y1 = h.region
    if a >= 0:
        wx0, wy0 = x0 >> a, y0 >> a
        wx1, wy1 = wx0 + ((x1 - x0) >> a), wy0 + ((y1 - y0) >> a)
    else:
        s = -a
        wx0, wy0 = x0 << s, y0 << s
        wx1, wy1 = wx0 + ((x1 - x0 + 1) << s) - 1, wy0 + ((y1 - y0 + 1) << s) - 1
    wx1, wy1 = min(wx1, low.shape[2] - 1), min(wy1, low.shape[1] - 1)
    return low[:, wy0:wy1 + 1, wx0:wx1 + 1], h.bands


def clamp_out(v, mx):
    o = (v + F32(0.5)).astype(F32)
    o = np.where(o > 0, o, F32(0))
    return np.where(o >= mx, mx, o).astype(F32)


def output(planes, bands, kind):
    mx = {"u8": F32(255), "u16": F32(65535), "f32": F32(3.4028235e38)}[kind]
    dt = {"u8": np.uint8, "u16": np.uint16, "f32": np.float32}[kind]
    if bands == 1:
        res = [clamp_out(planes[0], mx)]
    else:
        y, i, q = planes[0], planes[1], planes[2]
        r = i * F32(0.94521606) + y + q * F32(0.63271606)
        g = i * F32(-0.28935185) + y + q * F32(-0.60185188)
        bl = i * F32(-1.0995370) + y + q * F32(1.7129630)
        if bands == 3:
            res = [clamp_out(r, mx), clamp_out(g, mx), clamp_out(bl, mx)]
        else:
            two = F32(2)
            c = np.clip(two * (mx - r), F32(0), two * mx).astype(F32)
            m = np.clip(two * (mx - g), F32(0), two * mx).astype(F32)
            yy = np.clip(two * (mx - bl), F32(0), two * mx).astype(F32)
            u = np.minimum(c, np.minimum(m, yy))
            k = np.where(planes[3] > 0, planes[3], F32(0))
            k = np.where(k > u, u, k)
            d = (u - k).astype(F32)
            res = [clamp_out(c - d, mx), clamp_out(m - d, mx), clamp_out(yy - d, mx), clamp_out(d, mx)]
    return np.stack([r_.astype(dt) if kind == "f32" else np.trunc(r_).astype(dt) for r_ in res])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("file")
    ap.add_argument("--dither", required=True)
    ap.add_argument("--level", type=int, default=0)
    ap.add_argument("--type", default="u8", choices=["u8", "u16", "f32"])
    ap.add_argument("--out", required=True)
    ap.add_argument("--offset", type=int, default=0)
    ap.add_argument("--no-dither", action="store_true")
    args = ap.parse_args()
    with open(args.file, "rb") as f:
        data = f.read()[args.offset:]
    table = np.fromfile(args.dither, dtype=F32).reshape(128, 128)
    planes, bands = decode(data, table, args.level, not args.no_dither)
    with open(args.out, "wb") as f:
        f.write(output(planes, bands, args.type).tobytes())
    return 0


if __name__ == "__main__":
    sys.exit(main())
