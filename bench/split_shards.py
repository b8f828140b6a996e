#!/usr/bin/env python3
"""Splits a sorvex .bin.gz file into K shards of consecutive examples.

Usage: split_shards.py SOURCE.bin.gz K PREFIX  ->  PREFIX-0.bin.gz ... PREFIX-(K-1).bin.gz
A record is a label byte, a 32-bit count n and n (index, value) pairs of 8
bytes; shard s takes the examples [s m / K, (s + 1) m / K) of the m there are,
so that the shards in order are the source again. Each shard is written as
sorvex-gendata writes: gzip members of 256 KiB of data, each header holding
its member's length, which the tools inflate on several threads.
"""
import gzip
import struct
import sys
import zlib


def sized_members(data):
    out = []
    for at in range(0, max(len(data), 1), 1 << 18):
        block = data[at:at + (1 << 18)]
        z = zlib.compressobj(1, zlib.DEFLATED, -15)
        body = z.compress(block) + z.flush()
        length = 20 + len(body) + 8
        # Magic, deflate, FEXTRA; mtime 0, no extra flags, OS unknown;
        # XLEN 8 and the subfield "SV" of 4 bytes: the member's length.
        out.append(b"\x1f\x8b\x08\x04" + b"\0" * 5 + b"\xff" + b"\x08\x00SV\x04\x00" +
                   struct.pack("<I", length) + body +
                   struct.pack("<II", zlib.crc32(block), len(block) & 0xffffffff))
    return b"".join(out)


def main():
    source, k, prefix = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    data = gzip.open(source).read()
    starts = []
    p = 0
    while p < len(data):
        starts.append(p)
        p += 5 + 8 * struct.unpack_from("<i", data, p + 1)[0]
    starts.append(len(data))
    m = len(starts) - 1
    for s in range(k):
        a, b = s * m // k, (s + 1) * m // k
        with open(f"{prefix}-{s}.bin.gz", "wb") as f:
            f.write(sized_members(data[starts[a]:starts[b]]))


if __name__ == "__main__":
    main()
