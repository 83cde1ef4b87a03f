#!/usr/bin/env python3
"""Writes a settings file of a game folder (zqcfg.dat, zqsfs.dat: 32
little-endian u32 values, docs/formats.md), as a settings tool would: every
value 0 but those given.

usage: write-settings-file.py OUT [INDEX=VALUE]...
"""
import os
import struct
import sys


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    values = [0] * 32
    for pair in sys.argv[2:]:
        index, _, value = pair.partition("=")
        if not index.isdigit() or int(index) >= 32 or not value.isdigit():
            sys.exit("write-settings-file.py: want INDEX=VALUE with an index below 32, not %r" % pair)
        values[int(index)] = int(value)
    out = sys.argv[1]
    with open(out + ".tmp", "wb") as f:
        f.write(struct.pack("<32I", *values))
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    main()
