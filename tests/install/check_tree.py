#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks an installed root file system against expected-tree.

    check_tree.py ROOT EXPECTED --machine arm|x86_64 [--modules] [--libc glibc|musl]

Every entry must be there with its type, mode and link target, and nothing
else may be; ELF objects are of the wanted machine, stripped, free of build
paths (RPATH/RUNPATH), with the listed soname and needed libraries; modules
sit under the release their vermagic names. With --libc, every program
asks for that C library's loader and no object needs the other's libraries.
"""
import argparse
import os
import stat
import subprocess
import sys

ELF_MACHINES = {"arm": 40, "x86_64": 62}
# The loader a program names and libraries only that C library's builds need.
LIBC_LOADER = {"glibc": "/ld-linux", "musl": "/lib/ld-musl-"}
LIBC_ONLY = {"glibc": {"libc.so.6", "libm.so.6", "libstdc++.so.6", "libgcc_s.so.1"},
             "musl": {"libc.so"}}


def read_expected(path, release):
    entries = {}
    for line in open(path, encoding="utf-8"):
        words = line.split()
        if not words or words[0].startswith("#"):
            continue
        if words[0] == "l":
            _, name, arrow, target = words
            assert arrow == "->", line
            entries[name] = ("l", None, {"target": target})
            continue
        kind, mode, name, *attrs = words
        entries[name] = (kind, int(mode, 8), dict(a.split("=", 1) for a in attrs))
    if release is None:
        entries = {n: e for n, e in entries.items() if not n.startswith("lib")}
    else:
        entries = {n.replace("RELEASE", release): e for n, e in entries.items()}
    return entries


def read_tree(root):
    entries = {}
    for top, dirs, files in os.walk(root):
        for name in dirs + files:
            full = os.path.join(top, name)
            rel = os.path.relpath(full, root)
            st = os.lstat(full)
            if stat.S_ISLNK(st.st_mode):
                entries[rel] = ("l", None, os.readlink(full))
            elif stat.S_ISDIR(st.st_mode):
                entries[rel] = ("d", stat.S_IMODE(st.st_mode), None)
            elif stat.S_ISREG(st.st_mode):
                entries[rel] = ("f", stat.S_IMODE(st.st_mode), None)
            else:
                entries[rel] = ("?", stat.S_IMODE(st.st_mode), None)
    return entries


def readelf(*args):
    return subprocess.run(["readelf", "-W", *args], check=True,
                          capture_output=True, text=True).stdout


def dynamic(path, tag):
    values = []
    for line in readelf("-d", path).splitlines():
        if f"({tag})" in line and "[" in line:
            values.append(line.split("[", 1)[1].rstrip("]"))
    return values


def check_libc(path, name, libc, problems):
    interp = [l.split(":", 1)[1].strip().rstrip("]") for l in readelf("-l", path).splitlines()
              if "program interpreter:" in l]
    if name.startswith("usr/bin/") and not (interp and LIBC_LOADER[libc] in interp[0]):
        problems.append(f"{name}: loader {interp}, want *{LIBC_LOADER[libc]}*")
    # musl programs are PIE: a copy relocation of an aliased libc variable
    # (environ) breaks against zig's libc.so stub.
    if libc == "musl" and interp and "R_ARM_COPY" in readelf("-r", path):
        problems.append(f"{name}: copy relocations (not PIE)")
    needed = set(dynamic(path, "NEEDED"))
    for other, libs in LIBC_ONLY.items():
        if other != libc and needed & libs:
            problems.append(f"{name}: needs {sorted(needed & libs)} of {other}")
    if libc == "musl" and "GLIBC_" in readelf("-V", path):
        problems.append(f"{name}: glibc symbol versions")


def check_elf(path, name, attrs, machine, problems, libc=None):
    with open(path, "rb") as f:
        head = f.read(20)
    if head[:4] != b"\x7fELF":
        if "soname" in attrs or "needs" in attrs or name.endswith((".so", ".ko")):
            problems.append(f"{name}: not an ELF object")
        return
    got = int.from_bytes(head[18:20], "little" if head[5] == 1 else "big")
    if got != ELF_MACHINES[machine]:
        problems.append(f"{name}: ELF machine {got}, want {machine}")
    sections = readelf("-S", path)
    if ".debug_info" in sections:
        problems.append(f"{name}: not stripped (.debug_info)")
    if name.endswith(".ko"):
        return
    if libc:
        check_libc(path, name, libc, problems)
    for tag in ("RPATH", "RUNPATH"):
        if dynamic(path, tag):
            problems.append(f"{name}: {tag} {dynamic(path, tag)}")
    sonames = dynamic(path, "SONAME")
    if "soname" in attrs and sonames != [attrs["soname"]]:
        problems.append(f"{name}: soname {sonames}, want {attrs['soname']}")
    needed = set(dynamic(path, "NEEDED"))
    for lib in attrs.get("needs", "").split(","):
        if lib and lib not in needed:
            problems.append(f"{name}: does not need {lib} (needs {sorted(needed)})")


def module_release(root):
    top = os.path.join(root, "lib", "modules")
    if not os.path.isdir(top):
        return None
    releases = os.listdir(top)
    return releases[0] if len(releases) == 1 else "?" + ",".join(releases)


def check(root, expected_file, machine, modules, libc=None):
    problems = []
    release = module_release(root)
    if modules and release is None:
        return ["no lib/modules/<release> in the tree"]
    if not modules and release is not None:
        return [f"unexpected lib/modules/{release}"]
    expected = read_expected(expected_file, release)
    actual = read_tree(root)
    for name in sorted(set(actual) - set(expected)):
        problems.append(f"{name}: not expected")
    for name, (kind, mode, attrs) in sorted(expected.items()):
        if name not in actual:
            problems.append(f"{name}: missing")
            continue
        akind, amode, target = actual[name]
        if akind != kind:
            problems.append(f"{name}: type {akind}, want {kind}")
        elif kind == "l" and target != attrs["target"]:
            problems.append(f"{name}: links to {target}, want {attrs['target']}")
        elif kind != "l" and amode != mode:
            problems.append(f"{name}: mode {amode:04o}, want {mode:04o}")
        elif kind == "f":
            full = os.path.join(root, name)
            check_elf(full, name, attrs, machine, problems, libc)
            if name.endswith(".ko"):
                magic = subprocess.run(["modinfo", "-F", "vermagic", full], check=True,
                                       capture_output=True, text=True).stdout.split()
                if not magic or magic[0] != release:
                    problems.append(f"{name}: vermagic {magic}, installed for {release}")
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root")
    ap.add_argument("expected")
    ap.add_argument("--machine", choices=sorted(ELF_MACHINES), required=True)
    ap.add_argument("--modules", action="store_true")
    ap.add_argument("--libc", choices=sorted(LIBC_LOADER))
    args = ap.parse_args()
    problems = check(args.root, args.expected, args.machine, args.modules, args.libc)
    for p in problems:
        print(f"check_tree: {p}", file=sys.stderr)
    if problems:
        return 1
    print(f"check_tree: {args.root} matches {os.path.basename(args.expected)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
