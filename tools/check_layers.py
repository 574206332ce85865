#!/usr/bin/env python3
"""Checks that the source folders stay layers: every `#include "..."` of a
C++ file names a file of its own folder or of a folder below it, and no
files include each other in a circle.

    tools/check_layers.py [SOURCE_DIR]

Prints each include that climbs, or names an unplaced folder or a missing
file, and each circle, and exits 1 if there is any; else prints a one-line
summary and exits 0. The order of the folders is LAYERS below: a new folder
goes in it before its first file can include anything.
"""

import pathlib
import re
import sys

# From the bottom up. Folders on one step stand side by side: neither may
# include the other. Each may include its own files and those of every
# step below it.
LAYERS = [
    ("support",),          # streams, decompression, errors, big-endian reads
    ("records",),          # the record layout and the walk; the window a run takes
    ("scene", "image"),    # what a scene is | rows to images
    ("catalog",),          # a shelf's STAC catalogue: its files, its page
    ("convert",),          # the command line, the settings, the run, the in-process reader
    ("python",),           # the Python module's binding
    ("tools",),            # the scene generator: may use the program's pieces
    ("tests", "bench"),    # the tests and the benchmark
    ("fuzz",),             # the fuzz target, which checks with the tests' helpers
]
STEP = {folder: step for step, folders in enumerate(LAYERS) for folder in folders}
SOURCES = ("*.h", "*.cc")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def may_use(folder):
    below = [f for step in LAYERS[: STEP[folder]] for f in step]
    return ", ".join(f + "/" for f in [folder] + below)


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    # every folder of the tree but the build trees (build, build-asan, ...)
    files = sorted(
        p.relative_to(root).as_posix()
        for top in root.iterdir()
        if top.is_dir() and not top.name.startswith((".", "build"))
        for pattern in SOURCES
        for p in top.rglob(pattern)
    )
    problems = [f"{name}: {name.split('/')[0]}/ has no place in the layers (see LAYERS)"
                for name in files if name.split("/")[0] not in STEP]
    files = [name for name in files if name.split("/")[0] in STEP]
    includes = {}
    for name in files:
        folder = name.split("/")[0]
        text = (root / name).read_text(encoding="utf-8", errors="replace")
        targets = []
        for target in INCLUDE.findall(text):
            if "/" not in target:
                target = f"{pathlib.PurePosixPath(name).parent.as_posix()}/{target}"
            to = target.split("/")[0]
            if to not in STEP:
                problems.append(f"{name} includes {target}: {to}/ has no place in the layers (see LAYERS)")
            elif not (root / target).is_file():
                problems.append(f"{name} includes {target}, which does not exist")
            elif to != folder and STEP[to] >= STEP[folder]:
                problems.append(f"{name} includes {target}: {folder}/ may use {may_use(folder)} only")
            else:
                targets.append(target)
        includes[name] = targets

    # Circles between files: a depth-first walk that meets a file still on
    # its path.
    state = {}
    path = []

    def visit(name):
        state[name] = "open"
        path.append(name)
        for target in includes.get(name, []):
            if state.get(target) == "open":
                circle = path[path.index(target):] + [target]
                problems.append("include circle: " + " -> ".join(circle))
            elif target not in state:
                visit(target)
        path.pop()
        state[name] = "done"

    for name in files:
        if name not in state:
            visit(name)

    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        return 1
    edges = sum(len(t) for t in includes.values())
    print(f"layers: {len(files)} files, {edges} includes, none climbs and none goes in a circle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
