"""Builds an archive for the extraction and installer tests from a JSON description.

Usage: make_test_archive.py DESCRIPTION.json

{"format": "zip" | "tar.xz" | "tar.gz" | "tar", "output": PATH,
 "members": [{"name": ..., "type": "file" | "dir" | "symlink" | "hardlink",
              "data": BASE64, "mode": INT, "target": TEXT}, ...]}

Names are stored exactly as given, so absolute names, ".." components and backslashes reach
the archive unchanged.
"""

import base64
import io
import json
import sys
import tarfile
import time
import zipfile


def build_zip(output, members):
    with zipfile.ZipFile(output, "w", zipfile.ZIP_DEFLATED) as archive:
        for m in members:
            info = zipfile.ZipInfo(m["name"], time.localtime()[:6])
            info.create_system = 3  # Unix, so the mode bits below are honoured
            kind = m.get("type", "file")
            if kind == "dir":
                info.external_attr = ((0o40000 | m.get("mode", 0o755)) << 16) | 0x10
                data = b""
            elif kind == "symlink":
                info.external_attr = (0o120777 << 16)
                data = m["target"].encode()
            else:
                info.external_attr = (0o100000 | m.get("mode", 0o644)) << 16
                data = base64.b64decode(m.get("data", ""))
            archive.writestr(info, data)


def build_tar(output, mode, members):
    with tarfile.open(output, mode, format=tarfile.GNU_FORMAT) as archive:
        for m in members:
            info = tarfile.TarInfo(m["name"])
            info.mtime = int(time.time())
            kind = m.get("type", "file")
            data = None
            if kind == "dir":
                info.type = tarfile.DIRTYPE
                info.mode = m.get("mode", 0o755)
            elif kind == "symlink":
                info.type = tarfile.SYMTYPE
                info.linkname = m["target"]
                info.mode = 0o777
            elif kind == "hardlink":
                info.type = tarfile.LNKTYPE
                info.linkname = m["target"]
            else:
                data = base64.b64decode(m.get("data", ""))
                info.size = len(data)
                info.mode = m.get("mode", 0o644)
            archive.addfile(info, io.BytesIO(data) if data is not None else None)


def build(description_path):
    with open(description_path, encoding="utf-8") as f:
        description = json.load(f)
    fmt, output, members = description["format"], description["output"], description["members"]
    if fmt == "zip":
        build_zip(output, members)
    else:
        build_tar(output, {"tar.xz": "w:xz", "tar.gz": "w:gz", "tar": "w"}[fmt], members)


if __name__ == "__main__":
    build(sys.argv[1])
