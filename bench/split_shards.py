#!/usr/bin/env python3
"""Splits a sorvex .bin.gz file into K shards of consecutive examples.

Usage: split_shards.py SOURCE.bin.gz K PREFIX  ->  PREFIX-0.bin.gz ... PREFIX-(K-1).bin.gz
A record is a label byte, a 32-bit count n and n (index, value) pairs of 8
bytes; shard s takes the examples [s m / K, (s + 1) m / K) of the m there are,
so that the shards in order are the source again.
"""
import gzip
import struct
import sys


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
        with gzip.open(f"{prefix}-{s}.bin.gz", "wb", compresslevel=1) as f:
            f.write(data[starts[a]:starts[b]])


if __name__ == "__main__":
    main()
