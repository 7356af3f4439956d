#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks README.md's table of run-time libraries against an installed tree.

usage: runtime_libs.py ROOT README

Every library an installed file loads (ELF NEEDED, C library aside) must be
in its row, and every library of a row (alternatives after "or" aside) must
be loaded: the table is what an integrator puts into the image.
"""
import os
import re
import subprocess
import sys

C_LIBRARY = re.compile(r'^(libc\.so(\.\d+)?|libm\.so\.\d+|ld-.*\.so.*|libc\.musl-.*)$')


def table(readme):
    rows = {}
    on = False
    for line in open(readme, encoding='utf-8'):
        if line.startswith('| installed file | needs at run time'):
            on = True
            continue
        if on and not line.startswith('|'):
            break
        if on and not line.startswith('|---'):
            cells = [c.strip() for c in line.strip().strip('|').split('|')]
            path = cells[0].strip('`')
            required = re.sub(r'\(or [^)]*\)', '', cells[1])
            rows[path] = (set(re.findall(r'`([^`]+)`', required)),
                          set(re.findall(r'`([^`]+)`', cells[1])))
    return rows


def needed(path):
    out = subprocess.run(['readelf', '-d', path], check=True, capture_output=True, text=True).stdout
    return {n for n in re.findall(r'\(NEEDED\).*\[(.+)\]', out) if not C_LIBRARY.match(n)}


def main():
    root, readme = sys.argv[1:3]
    rows = table(readme)
    if not rows:
        sys.exit(f'no run-time library table in {readme}')
    bad = 0
    for path, (required, allowed) in sorted(rows.items()):
        full = os.path.join(root, path)
        if not os.path.isfile(full):
            print(f'{path}: in the table but not installed')
            bad += 1
            continue
        got = needed(full)
        if got - allowed:
            print(f'{path}: loads {sorted(got - allowed)}, not in README.md')
            bad += 1
        if required - got:
            print(f'{path}: README.md lists {sorted(required - got)}, which it does not load')
            bad += 1
    if bad:
        sys.exit(1)
    print(f'runtime_libs: {len(rows)} files as README.md says')


if __name__ == '__main__':
    main()
