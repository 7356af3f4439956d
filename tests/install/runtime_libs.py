#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks README.md's table of run-time libraries against an installed tree.

usage: runtime_libs.py ROOT README [--libc musl|glibc] [--lib-path DIR]... [--c-library FILE]...

Every library an installed file loads (ELF NEEDED, C library aside) must be
in its row, in the column of the tree's C library (--libc, else the one
whose loader usr/bin/tarvo3 names), and every library of
that cell (alternatives after "or" aside) must be loaded: the table is what
an integrator puts into the image.

With --lib-path (searched, with ROOT/usr/lib, for the needed libraries),
each object must also use a symbol of every library it loads: a library
linked for nothing would have to be on the image all the same. Symbols the
C library (--c-library, its files) or the compiler's run time provide do not
count for another library that happens to export a copy.
"""
import argparse
import os
import re
import subprocess
import sys

C_LIBRARY = re.compile(r'^(libc\.so(\.\d+)?|libm\.so\.\d+|ld-.*\.so.*|libc\.musl-.*)$')
# Loaded on purpose although no symbol of them is used: the platform's
# programs expect libpcie_ctl to bring them in.
LINKED_UNUSED = {'usr/lib/libpcie_ctl.so.1': {'libapi_lib_utility.so.1', 'libhalcy_lib_dbg.so.1'}}
# The compiler's run-time routines, which a library built by some compilers
# (zig's) carries and exports: using them from it is no reason to load it.
# Only the run-time libraries themselves provide them for that.
RUNTIME_SYMBOL = re.compile(r'^(__aeabi_|_Unwind_|__gnu_unwind|unw_|__cxa_|__gcc_personality|__gxx_personality)')
RUNTIME_LIBRARY = re.compile(r'^lib(gcc_s|unwind|stdc\+\+|c\+\+|c\+\+abi)\.so')


def table(readme, libc):
    """{path: (required, allowed)} from the column of LIBC."""
    rows = {}
    column = None
    for line in open(readme, encoding='utf-8'):
        cells = [c.strip() for c in line.strip().strip('|').split('|')]
        if column is None:
            if line.startswith('| installed file |'):
                matches = [i for i, c in enumerate(cells) if re.match(rf'{libc}\b', c)]
                if len(matches) != 1:
                    sys.exit(f'{readme}: the run-time table has no column for {libc}: {cells}')
                column = matches[0]
            continue
        if not line.startswith('|'):
            break
        if line.startswith('|---'):
            continue
        path = cells[0].strip('`')
        cell = cells[column]
        required = re.sub(r'\(or [^)]*\)', '', cell)
        rows[path] = (set(re.findall(r'`([^`]+)`', required)), set(re.findall(r'`([^`]+)`', cell)))
    return rows


def readelf(*args):
    return subprocess.run(['readelf', '-W', *args], check=True, capture_output=True, text=True).stdout


def needed(path):
    return {n for n in re.findall(r'\(NEEDED\).*\[(.+)\]', readelf('-d', path)) if not C_LIBRARY.match(n)}


def dynamic_symbols(path):
    """(defined, undefined) names of the dynamic symbol table."""
    defined, undefined = set(), set()
    for line in readelf('--dyn-syms', path).splitlines():
        words = line.split()
        if len(words) < 8 or not words[0].rstrip(':').isdigit():
            continue
        bind, ndx, name = words[4], words[6], words[7].split('@')[0]
        if bind == 'LOCAL' or not name:
            continue
        (undefined if ndx == 'UND' else defined).add(name)
    return defined, undefined


def find_library(name, dirs):
    for top in dirs:
        for here, _, files in os.walk(top):
            if name in files:
                return os.path.join(here, name)
    return None


def installed_objects(root):
    """Paths of the ELF objects of the tree, kernel modules aside."""
    objects = set()
    for here, _, files in os.walk(root):
        for name in files:
            full = os.path.join(here, name)
            if name.endswith('.ko') or os.path.islink(full):
                continue
            with open(full, 'rb') as f:
                if f.read(4) == b'\x7fELF':
                    objects.add(os.path.relpath(full, root))
    return objects


def check_used(root, path, libs, lib_path, c_symbols):
    problems = []
    _, wanted = dynamic_symbols(os.path.join(root, path))
    wanted -= c_symbols
    for lib in sorted(libs - LINKED_UNUSED.get(path, set())):
        found = find_library(lib, [os.path.join(root, 'usr', 'lib'), *lib_path])
        if found is None:
            problems.append(f'{path}: {lib} not found in {lib_path}, cannot check its use')
            continue
        offered, _ = dynamic_symbols(found)
        if not RUNTIME_LIBRARY.match(lib):
            offered = {s for s in offered if not RUNTIME_SYMBOL.match(s)}
        if not wanted & offered:
            problems.append(f'{path}: loads {lib} but uses none of its symbols')
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('root')
    ap.add_argument('readme')
    ap.add_argument('--libc', choices=['musl', 'glibc'])
    ap.add_argument('--lib-path', action='append', default=[])
    ap.add_argument('--c-library', action='append', default=[])
    args = ap.parse_args()
    if args.libc is None:
        interp = readelf('-l', os.path.join(args.root, 'usr/bin/tarvo3'))
        args.libc = 'musl' if 'ld-musl-' in interp else 'glibc'
    c_symbols = set()
    for f in args.c_library:
        c_symbols |= dynamic_symbols(f)[0]
    rows = table(args.readme, args.libc)
    if not rows:
        sys.exit(f'no run-time library table in {args.readme}')
    problems = [f'{p}: installed, but not in the table of README.md'
                for p in sorted(installed_objects(args.root) - set(rows))]
    for path, (required, allowed) in sorted(rows.items()):
        full = os.path.join(args.root, path)
        if not os.path.isfile(full):
            problems.append(f'{path}: in the table but not installed')
            continue
        got = needed(full)
        if got - allowed:
            problems.append(f'{path}: loads {sorted(got - allowed)}, not in README.md ({args.libc})')
        if required - got:
            problems.append(f'{path}: README.md ({args.libc}) lists {sorted(required - got)}, '
                            'which it does not load')
        if args.lib_path:
            problems += check_used(args.root, path, got, args.lib_path, c_symbols)
    for p in problems:
        print(f'runtime_libs: {p}')
    if problems:
        sys.exit(1)
    print(f'runtime_libs: {len(rows)} files as README.md says ({args.libc})'
          + (', each using every library it loads' if args.lib_path else ''))


if __name__ == '__main__':
    main()
