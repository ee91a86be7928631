"""Voice avatars: a symmetric pattern on a coloured square, drawn from the voice id, as PNG."""
from __future__ import annotations

import colorsys
import functools
import hashlib
import struct
import zlib

_GRID = 5
_CELL = 16
_MARGIN = 8
SIZE = _GRID * _CELL + 2 * _MARGIN


def _png_chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def _rgb(hue: float, lightness: float, saturation: float) -> bytes:
    return bytes(round(channel * 255) for channel in colorsys.hls_to_rgb(hue, lightness, saturation))


@functools.lru_cache(maxsize=512)
def avatar_png(voice_id: str) -> bytes:
    digest = hashlib.sha256(voice_id.encode("utf-8")).digest()
    hue = digest[0] / 255
    background, foreground = _rgb(hue, 0.88, 0.55), _rgb(hue, 0.40, 0.65)
    half = (_GRID + 1) // 2
    bits = int.from_bytes(digest[1:5], "big")
    # Mirrored left to right, like a face.
    filled = {(row, column) for row in range(_GRID) for column in range(half)
              if bits >> (row * half + column) & 1}
    filled |= {(row, _GRID - 1 - column) for row, column in filled}
    rows = []
    for y in range(SIZE):
        pixels = bytearray(b"\x00")  # filter type "none"
        for x in range(SIZE):
            cell = ((y - _MARGIN) // _CELL, (x - _MARGIN) // _CELL)
            inside = _MARGIN <= x < SIZE - _MARGIN and _MARGIN <= y < SIZE - _MARGIN
            pixels += foreground if inside and cell in filled else background
        rows.append(bytes(pixels))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 2, 0, 0, 0)  # 8-bit RGB
    return (b"\x89PNG\r\n\x1a\n" + _png_chunk(b"IHDR", header)
            + _png_chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + _png_chunk(b"IEND", b""))
