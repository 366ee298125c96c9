#!/usr/bin/env python3
"""Imports the example scene and every assimp test-model document in each layout with the Linux
scene-import and with the Windows one under Wine, and checks that both build the same pool.

Paths aside: Wine shows the Linux file system as drive Z:, so a drive letter at the start of a
string is dropped before comparing. Everything else, numbers included, must match exactly.

usage: compare_windows_pools.py LINUX_SCENE_IMPORT WINE_RUNNER WINDOWS_SCENE_IMPORT
"""

import concurrent.futures
import json
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MODELS = "/usr/share/assimp/models/Collada"
DRIVE = re.compile(r"^[A-Za-z]:(?=[\\/])")


def documents():
    found = [os.path.join(ROOT, "examples", "showcase.dae")]
    if os.path.isdir(MODELS):
        found += sorted(os.path.join(MODELS, name) for name in os.listdir(MODELS) if name.lower().endswith(".dae"))
    return found


def without_drives(value):
    if isinstance(value, str):
        return DRIVE.sub("", value)
    if isinstance(value, list):
        return [without_drives(v) for v in value]
    if isinstance(value, dict):
        return {k: without_drives(v) for k, v in value.items()}
    return value


def run(command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=300)
    try:
        pool = json.loads(done.stdout.decode("utf-8"))
    except ValueError:
        pool = None
    return done.returncode, pool, done.stderr.decode("utf-8", "replace")


def first_difference(a, b, where="$"):
    if type(a) is not type(b):
        return f"{where}: {json.dumps(a)[:120]} != {json.dumps(b)[:120]}"
    if isinstance(a, dict):
        for key in sorted(set(a) | set(b)):
            if key not in a or key not in b:
                return f"{where}.{key}: present on one side only"
            found = first_difference(a[key], b[key], f"{where}.{key}")
            if found:
                return found
        return None
    if isinstance(a, list):
        if len(a) != len(b):
            return f"{where}: {len(a)} items != {len(b)} items"
        for i, (x, y) in enumerate(zip(a, b)):
            found = first_difference(x, y, f"{where}[{i}]")
            if found:
                return found
        return None
    return None if a == b else f"{where}: {json.dumps(a)[:120]} != {json.dumps(b)[:120]}"


def compare(linux, wine, windows, document, layout):
    arguments = ["--format", "json", "--type", str(layout)]
    linux_code, linux_pool, linux_err = run([linux, *arguments, document])
    windows_code, windows_pool, windows_err = run([wine, windows, *arguments, "Z:" + document.replace("/", "\\")])
    name = f"{os.path.basename(document)} type {layout}"
    if linux_code != windows_code:
        return f"{name}: exit {linux_code} on Linux, {windows_code} under Wine\n{linux_err}{windows_err}"
    if linux_pool is None or windows_pool is None:
        return f"{name}: no JSON (Linux: {linux_pool is not None}, Wine: {windows_pool is not None})\n{windows_err}"
    difference = first_difference(without_drives(linux_pool), without_drives(windows_pool))
    return f"{name}: {difference}" if difference else None


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 64
    linux, wine, windows = sys.argv[1:]
    cases = [(d, layout) for d in documents() for layout in range(4)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        failures = [f for f in pool.map(lambda c: compare(linux, wine, windows, *c), cases) if f]
    for failure in failures:
        print(failure)
    print(f"pools compared: {len(cases)} imports ({len(cases) // 4} documents, 4 layouts), {len(failures)} differ")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
