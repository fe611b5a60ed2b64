#!/usr/bin/env python3
"""Fails when an include runs against the layering of the code.

The data layer's rooms stand in this order, and a room includes only itself
and the rooms before it: base, access, db, files, archive. db/detail is the
database layer's own: only db and the tests include it. The phases include no
front-end header; nothing under data/ includes the phases or the front ends.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
ROOMS = ["base", "access", "db", "files", "archive"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def headers(folder):
    return {p.name for p in (ROOT / folder).glob("*.h")}


APP = headers("app")
PHASES = headers("phases")


def faults(path):
    rel = path.relative_to(ROOT)
    top = rel.parts[0]
    room = rel.parts[1] if top == "data" and len(rel.parts) > 2 else None
    for name in INCLUDE.findall(path.read_text(encoding="utf-8")):
        target = name.split("/")[0] if "/" in name else None
        if name.startswith("db/detail/") and room != "db" and top != "tests":
            yield f"{rel}: {name} is the database layer's own"
        if room is not None:
            if target is None:
                yield f"{rel}: {name} does not name its room"
            elif target in ROOMS and ROOMS.index(target) > ROOMS.index(room):
                yield f"{rel}: {room} includes {name}, a room after it"
            elif target not in ROOMS:
                yield f"{rel}: {name} is outside the data layer"
        elif top == "data" and target is None:
            yield f"{rel}: {name} does not name its room"
        if top == "phases" and target is None and name in APP and name not in PHASES:
            yield f"{rel}: the phases include the front end's {name}"


found = [f for ext in ("*.cpp", "*.h") for p in sorted(ROOT.glob(f"**/{ext}"))
         if not any(part.startswith("build") or part.startswith(".") for part in p.relative_to(ROOT).parts)
         for f in faults(p)]
for f in found:
    print(f)
if found:
    sys.exit(1)
print("layers: every include runs down")
