#!/usr/bin/env python3
"""Writes a zip archive of the given files, each at the top level under its own name, the same
bytes on every run: entries in the order given, with a fixed time and fixed permissions.

Usage: make_zip.py OUTPUT EPOCH FILE...   (EPOCH: the entries' time in seconds since 1970, UTC)
"""
import os
import sys
import time
import zipfile


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    output, epoch, files = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    # Zip times start in 1980 and have no time zone.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    partial = output + ".partial"
    with zipfile.ZipFile(partial, "w") as archive:
        for path in files:
            entry = zipfile.ZipInfo(os.path.basename(path), date_time=stamp)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.create_system = 0  # MS-DOS attributes: what Windows' own zip folders read
            entry.external_attr = 0x20  # archive bit, no read-only or hidden flag
            with open(path, "rb") as source:
                archive.writestr(entry, source.read(), compresslevel=9)
    os.replace(partial, output)


if __name__ == "__main__":
    main()
