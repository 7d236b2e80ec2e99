#!/usr/bin/env python3
"""Writes a DNG as cameras and converters lay them out: an uncompressed 16-bit RGGB CFA
picture in IFD 0 and a JPEG preview (taken as it is) in a SubIFD, with an orientation.

    make-dng.py OUT.dng PREVIEW.jpg SENSOR_W SENSOR_H [ORIENTATION]
"""
import struct
import sys


def jpeg_size(data):
    i = 2
    while i + 9 < len(data):
        if data[i] != 0xFF:
            i += 1
            continue
        marker = data[i + 1]
        length = struct.unpack(">H", data[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            h, w = struct.unpack(">HH", data[i + 5:i + 9])
            return w, h
        i += 2 + length
    raise SystemExit("no JPEG frame in the preview")


def ifd(entries, at, extra_at):
    """IFD bytes placed at `at`; values longer than 4 bytes go from `extra_at`."""
    sizes = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 7: 1, 10: 8, 13: 4}
    body, extra = b"", b""
    for tag, kind, values in sorted(entries):
        if kind == 2:
            raw = values.encode() + b"\0"
            count = len(raw)
        elif kind in (1, 7):
            raw = bytes(values)
            count = len(raw)
        elif kind in (5, 10):
            fmt = "<II" if kind == 5 else "<ii"
            raw = b"".join(struct.pack(fmt, n, d) for n, d in values)
            count = len(values)
        else:
            fmt = {3: "<H", 4: "<I", 13: "<I"}[kind]
            raw = b"".join(struct.pack(fmt, v) for v in values)
            count = len(values)
        if len(raw) <= 4:
            value = raw.ljust(4, b"\0")
        else:
            value = struct.pack("<I", extra_at + len(extra))
            extra += raw + (b"\0" if len(raw) % 2 else b"")
        body += struct.pack("<HHI", tag, kind, count) + value
    return struct.pack("<H", len(entries)) + body + struct.pack("<I", 0), extra


def main():
    out, preview_path, sw, sh = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    orientation = int(sys.argv[5]) if len(sys.argv) > 5 else 1
    preview = open(preview_path, "rb").read()
    pw, ph = jpeg_size(preview)
    row = b"".join(struct.pack("<H", 4096 + (x * 997) % 50000) for x in range(sw))
    cfa = row * sh
    cfa_at = 8
    preview_at = cfa_at + len(cfa)
    sub_at = preview_at + len(preview) + (len(preview) % 2)
    sub_entries = [
        (254, 4, [1]), (256, 4, [pw]), (257, 4, [ph]), (258, 3, [8, 8, 8]), (259, 3, [7]),
        (262, 3, [6]), (273, 4, [preview_at]), (277, 3, [3]), (278, 4, [ph]), (279, 4, [len(preview)]),
    ]
    n = len(sub_entries)
    sub, sub_extra = ifd(sub_entries, sub_at, sub_at + 2 + 12 * n + 4)
    ifd0_at = sub_at + len(sub) + len(sub_extra)
    entries = [
        (254, 4, [0]), (256, 4, [sw]), (257, 4, [sh]), (258, 3, [16]), (259, 3, [1]), (262, 3, [32803]),
        (271, 2, "Glimora"), (272, 2, "Bench"), (273, 4, [cfa_at]), (274, 3, [orientation]), (277, 3, [1]),
        (278, 4, [sh]), (279, 4, [len(cfa)]), (284, 3, [1]), (330, 4, [sub_at]),
        (33421, 3, [2, 2]), (33422, 1, [0, 1, 1, 2]), (50706, 1, [1, 4, 0, 0]), (50707, 1, [1, 4, 0, 0]),
        (50708, 2, "Glimora Bench"), (50717, 4, [65535]),
        (50721, 10, [(1, 1), (0, 1), (0, 1), (0, 1), (1, 1), (0, 1), (0, 1), (0, 1), (1, 1)]),
        (50728, 5, [(1, 1), (1, 1), (1, 1)]), (50778, 3, [21]),
    ]
    n = len(entries)
    ifd0, ifd0_extra = ifd(entries, ifd0_at, ifd0_at + 2 + 12 * n + 4)
    with open(out, "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", ifd0_at))
        f.write(cfa)
        f.write(preview + (b"\0" if len(preview) % 2 else b""))
        f.write(sub + sub_extra)
        f.write(ifd0 + ifd0_extra)


main()
