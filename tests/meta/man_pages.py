#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The manual pages name exactly what the programs' usage texts name.

usage: man_pages.py MANDIR TARVO3 WLANIF_CLI

tarvo3(1) documents every option of `tarvo3 -h` (short and long forms) and
no other; wlanif_cli(1) every command of `wlanif_cli help` and no other.
Each page also renders without warnings.
"""
import re
import shlex
import subprocess
import sys


def section(page, name):
    out, on = [], False
    for line in open(page, encoding="utf-8"):
        if line.startswith(".SH "):
            on = line.split(None, 1)[1].strip().strip('"') == name
            continue
        if on:
            out.append(line.rstrip("\n"))
    return out


def bold_words(line):
    """The words a .B/.BR/.BI/.RB macro line sets in bold."""
    macro, _, rest = line.partition(" ")
    try:
        args = shlex.split(rest.replace("\\", "\\\\"))
    except ValueError:
        args = rest.split()
    if macro == ".B":
        bold = args
    elif macro in (".BR", ".BI"):
        bold = args[0::2]
    elif macro in (".RB", ".IB"):
        bold = args[1::2]
    else:
        return []
    words = []
    for a in bold:
        a = re.sub(r"\\f[BIRP]", " ", a).replace("\\\\-", "-").replace("\\-", "-")
        words += a.replace(",", " ").split()
    return words


def documented(page, name, pattern):
    """The bold words of section NAME that match PATTERN."""
    return {w for line in section(page, name) for w in bold_words(line)
            if re.fullmatch(pattern, w)}


def usage_options(tarvo3):
    r = subprocess.run([tarvo3, "-h"], capture_output=True, text=True)
    opts = set()
    for line in (r.stdout + r.stderr).splitlines():
        m = re.match(r"^\s+(-[A-Za-z0-9]), (--[a-z0-9-]+)", line)
        if m:
            opts.update(m.groups())
            continue
        m = re.match(r"^\s+(--[a-z0-9-]+)", line)
        if m:
            opts.add(m.group(1))
    return opts


def help_commands(cli):
    r = subprocess.run([cli, "help"], capture_output=True, text=True)
    return set(re.findall(r"^\[([A-Za-z0-9_]+)\]:", r.stdout + r.stderr, re.M))


def renders(page):
    r = subprocess.run(["groff", "-man", "-ww", "-z", page], capture_output=True, text=True,
                       env={"LC_ALL": "C.UTF-8", "PATH": "/usr/bin:/bin"})
    return r.returncode == 0 and not r.stderr.strip(), r.stderr


def compare(what, page, documented, used):
    bad = 0
    if not used:
        print(f"{what}: read nothing from the program")
        return 1
    for x in sorted(used - documented):
        print(f"{page}: {what} {x} is in the usage text but not in the page")
        bad += 1
    for x in sorted(documented - used):
        print(f"{page}: {what} {x} is in the page but not in the usage text")
        bad += 1
    return bad


def main():
    mandir, tarvo3, cli = sys.argv[1:4]
    t_page, c_page = f"{mandir}/tarvo3.1", f"{mandir}/wlanif_cli.1"
    bad = compare("option", t_page, documented(t_page, "OPTIONS", r"--?[A-Za-z0-9][A-Za-z0-9-]*"),
                  usage_options(tarvo3))
    bad += compare("command", c_page, documented(c_page, "COMMANDS", r"[a-z][a-z0-9_]*"),
                   help_commands(cli))
    for page in (t_page, c_page):
        ok, err = renders(page)
        if not ok:
            print(f"{page}: groff warns:\n{err}")
            bad += 1
    if bad:
        sys.exit(1)
    print("man_pages: both pages match their programs")


if __name__ == "__main__":
    main()
