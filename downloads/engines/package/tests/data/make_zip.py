#!/usr/bin/env python3
"""Writes a .zip package with entries exactly as named (also names no archiver would store, such
as "../x") and symbolic links.

Usage: make_zip.py OUT.zip NAME=SOURCE_FILE ... [link:NAME=TARGET ...]
"""
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for arg in sys.argv[2:]:
        name, _, value = arg.partition("=")
        if name.startswith("link:"):
            info = zipfile.ZipInfo(name[5:])
            info.create_system = 3
            info.external_attr = (0o120777 << 16)
            z.writestr(info, value)
        else:
            # ZipInfo keeps the name as given (write() would drop a leading '/').
            info = zipfile.ZipInfo(name)
            info.external_attr = 0o100644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, open(value, "rb").read())
