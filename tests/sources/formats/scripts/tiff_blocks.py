"""Edits of a little-endian classic TIFF's block table, shared by the
fixture scripts."""
import struct


def block_counts(path, change):
    # The byte counts of a little-endian classic TIFF's blocks (tag 279 or
    # 325, SHORT or LONG), each replaced by change(index, count), in place
    # (tiffset refuses to set them).
    data = bytearray(open(path, 'rb').read())
    ifd = struct.unpack_from('<I', data, 4)[0]
    for e in range(struct.unpack_from('<H', data, ifd)[0]):
        at = ifd + 2 + 12 * e
        tag, kind, count, value = struct.unpack_from('<HHII', data, at)
        if tag not in (279, 325):
            continue
        size, form = (2, '<H') if kind == 3 else (4, '<I')
        first = at + 8 if count * size <= 4 else value
        for k in range(count):
            struct.pack_into(form, data, first + k * size,
                             change(k, struct.unpack_from(form, data, first + k * size)[0]))
    open(path, 'wb').write(data)
