#!/usr/bin/env python3
"""Checks that the layers point one way and link what they include.

Every layer is one folder and one library, meloria_<folder>. A layer may
include headers only from layers below it; the windows (ui) reach the
application object above them through meloriaApp(), the one sanctioned
exception. Each library must link exactly the layers whose headers it
includes. Prints every breach and exits with 1 when there is one.
"""
import pathlib
import re
import sys

# Lower numbers lie lower. Layers of one rank do not include each other.
RANK = {"core": 0, "resources": 0, "model": 1, "updater": 1, "sound": 2, "io": 2, "views": 3, "ui": 4, "app": 5}
ALLOWED_UPWARD = {("ui", "app")}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z]+)/[^"]+"', re.M)
LINK = re.compile(r"(?:meloria_layer_link|target_link_libraries)\(\s*meloria_(\w+)\b([^)]*)\)", re.S)


def included_layers(folder):
    found = set()
    for path in sorted(folder.glob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        for layer in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if layer in RANK and layer != folder.name:
                found.add(layer)
    return found


def linked_layers(folder):
    text = (folder / "CMakeLists.txt").read_text(encoding="utf-8")
    found = set()
    for target, args in LINK.findall(text):
        if target != folder.name:
            continue
        found.update(re.findall(r"\bmeloria_(\w+)", args))
    return {layer for layer in found if layer in RANK}


def has_sources(folder):
    return any(folder.glob("*.cpp"))


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    problems = []
    for layer in sorted(RANK, key=lambda name: (RANK[name], name)):
        folder = root / layer
        if not folder.is_dir():
            continue
        includes = included_layers(folder)
        for other in sorted(includes):
            if RANK[other] >= RANK[layer] and (layer, other) not in ALLOWED_UPWARD:
                problems.append(f"{layer}/ includes {other}/, which does not lie below it")
        if not has_sources(folder):
            continue
        links = linked_layers(folder)
        for other in sorted(includes - links):
            problems.append(f"meloria_{layer} includes {other}/ but does not link meloria_{other}")
        for other in sorted(links - includes):
            problems.append(f"meloria_{layer} links meloria_{other} but includes nothing from {other}/")
    for problem in problems:
        print(problem)
    if not problems:
        print("layers: every include points down and every library links what it includes")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
