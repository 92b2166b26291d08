#!/usr/bin/env python3
"""Writes the small hand-made BMP seeds of fuzz_bmp into fuzz/seeds/bmp/.

The public suite covers the variants; these add tiny files (so that mutations
are fast) for the paths a fuzzer reaches least easily: RLE escapes with
deltas, absolute runs and early ends, top-down rows and bit fields.
"""
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds", "bmp")


def bmp(width, height, bits, pixels, compression=0, palette=b"", masks=b"",
        header=40):
    if header == 12:
        info = struct.pack("<IHHHH", 12, width, height, 1, bits)
    else:
        info = struct.pack("<IiiHHIIiiII", header, width, height, 1, bits,
                           compression, len(pixels), 2835, 2835,
                           len(palette) // (3 if header == 12 else 4), 0)
        info += masks
        info += b"\0" * (header - len(info))
        if header == 40:
            info = info[:40] + masks
    offset = 14 + len(info) + len(palette)
    head = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return head + info + palette + pixels


def palette(n):
    return b"".join(struct.pack("<BBBB", (i * 37) & 255, (i * 91) & 255,
                                (i * 53) & 255, 0) for i in range(n))


def main():
    os.makedirs(OUT, exist_ok=True)
    seeds = {}
    # RLE8: a run, an absolute run, a delta, end of line, end of picture.
    rle8 = bytes([3, 1, 0, 3, 2, 3, 4, 0, 0, 2, 1, 1, 2, 5, 0, 0,
                  4, 6, 0, 1])
    seeds["rle8_delta.bmp"] = bmp(5, 4, 8, rle8, 1, palette(8))
    # RLE4: runs of two alternating colours and an absolute run.
    rle4 = bytes([5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 0, 2, 0x77, 0, 1])
    seeds["rle4.bmp"] = bmp(5, 3, 4, rle4, 2, palette(16))
    # 24 bits, top-down, odd width (row padding).
    rows = b"".join(bytes([(x * 40) & 255, (y * 60) & 255, 128] * 1)
                    for y in range(3) for x in range(3))
    padded = b"".join(rows[y * 9:(y + 1) * 9] + b"\0\0\0" for y in range(3))
    seeds["top_down_24.bmp"] = bmp(3, -3, 24, padded)
    # 16 bits 5-6-5 bit fields.
    px = b"".join(struct.pack("<H", (x * 2047 + y * 31) & 0xFFFF)
                  for y in range(2) for x in range(2))
    seeds["bitfields_565.bmp"] = bmp(2, 2, 16, px, 3,
                                     masks=struct.pack("<III", 0xF800, 0x07E0,
                                                       0x001F))
    # 1 bit with the 12-byte header (3-byte palette entries).
    pal3 = bytes([0, 0, 0, 255, 255, 255])
    seeds["os2_1bit.bmp"] = bmp(9, 2, 1, bytes([0xA5, 0x80, 0, 0] * 2),
                                palette=pal3, header=12)
    # 32 bits with alpha in a 108-byte header.
    px = bytes([10, 20, 30, 255, 40, 50, 60, 128])
    masks = struct.pack("<IIII", 0x00FF0000, 0x0000FF00, 0x000000FF,
                        0xFF000000)
    seeds["v4_alpha.bmp"] = bmp(2, 1, 32, px, 3, masks=masks, header=108)
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
