#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The manual pages name exactly what the programs' usage texts name.

usage: man_pages.py MANDIR TARVO3 WLANIF_CLI [FAKE_NIMBO]

tarvo3(1) documents every option of `tarvo3 -h` (short and long forms) and
the speedtest options, which the usage text leaves out, and no other (each
one the program accepts); its footer names the version of tarvo3's banner,
and --cport says that it needs -B. wlanif_cli(1) documents every command of `wlanif_cli help` and no other, and
the exit status the tool ends with in each case its EXIT STATUS names
(FAKE_NIMBO, preloaded, stands in for the driver; without it only the
cases that need no driver are run). Each page also renders without
warnings. MANDIR holds the pages as the build makes them (versions
filled in).
"""
import os
import re
import shlex
import signal
import subprocess
import sys
import time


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


# Options that tarvo3 takes and its usage text does not list.
UNLISTED_OPTIONS = {"-E", "--speedtest_up", "-e", "--speedtest_down", "-g", "--isppp",
                    "-G", "--gateway"}


def accepted(tarvo3, option):
    """Whether tarvo3 takes OPTION: -v then ends the parse with status 0,
    where an unknown option ends it with 1 first."""
    r = subprocess.run([tarvo3, option, "192.0.2.1", "-v"], capture_output=True, timeout=30)
    return r.returncode == 0


def item(page, name, option):
    """The text of the .TP item of section NAME whose tag names OPTION."""
    text, on, tag = [], False, False
    for line in section(page, name):
        if line.startswith((".TP", ".SS")):
            on, tag = False, line.startswith(".TP")
            continue
        if tag:
            on, tag = option in bold_words(line), False
            continue
        if on:
            text.append(line)
    return " ".join(text).replace("\\", "")


def check_tarvo3_page(page, tarvo3):
    documented_opts = documented(page, "OPTIONS", r"--?[A-Za-z0-9][A-Za-z0-9_-]*")
    usage = usage_options(tarvo3)
    bad = compare("option", page, documented_opts, usage | UNLISTED_OPTIONS)
    for opt in sorted(documented_opts - usage):
        if not accepted(tarvo3, opt):
            print(f"{page}: option {opt} is in the page but tarvo3 does not take it")
            bad += 1
    banner = subprocess.run([tarvo3, "-v"], capture_output=True, text=True).stdout
    version = banner.split(" (with", 1)[0].strip()
    th = [shlex.split(l) for l in open(page, encoding="utf-8") if l.startswith(".TH ")]
    footer = th[0][4] if th and len(th[0]) > 4 else None
    if footer != version:
        print(f"{page}: the footer names {footer!r}, tarvo3 -v {version!r}")
        bad += 1
    cport = item(page, "OPTIONS", "--cport")
    if "-B" not in cport:
        print(f"{page}: --cport does not say that it needs -B: {cport!r}")
        bad += 1
    return bad


def help_commands(cli):
    r = subprocess.run([cli, "help"], capture_output=True, text=True)
    return set(re.findall(r"^\[([A-Za-z0-9_]+)\]:", r.stdout + r.stderr, re.M))


# Each case of wlanif_cli(1)'s EXIT STATUS, by a phrase of its text, and
# how the tool is brought into it: arguments, and what the stand-in for the
# driver answers operations with (None: the case needs no driver).
CLI_EXIT_CASES = [
    ("command succeeded", ["wlan0", "g_channel"], "0"),
    ("command failed", ["wlan0", "g_channel"], "-1"),
    ("help", ["help", "g_freq"], None),
    ("too few arguments", ["wlan0"], None),
    ("does not serve", ["lo", "g_channel"], None),
    ("unknown command", ["wlan0", "G_CHANNEL"], "0"),
    ("event mode ended", [], "0"),
]


def exit_statuses(page):
    """The paragraphs of EXIT STATUS by the status their tag names."""
    out, status = {}, None
    for line in section(page, "EXIT STATUS"):
        words = bold_words(line) if line.startswith(".B") else []
        if line.startswith(".TP"):
            status = None
        elif status is None and len(words) == 1 and words[0].isdigit():
            status = int(words[0])
            out.setdefault(status, "")
        elif status is not None:
            text = re.sub(r"\\f[BIRP]", "", line.partition(" ")[2] if line.startswith(".") else line)
            out[status] += " " + text.replace("\\-", "-")
    return {k: " ".join(v.split()) for k, v in out.items()}


def run_cli(cli, fake, args, result):
    env = dict(os.environ)
    if result is not None:
        env.update(LD_PRELOAD=fake, FAKE_NIMBO_RESULT=result)
        # A sanitizer build's runtime comes after the preloaded library.
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"),
                                                     "verify_asan_link_order=0"]))
    if args:
        return subprocess.run([cli] + args, capture_output=True, env=env, timeout=30).returncode
    # Event mode: stopped by SIGTERM once its loop catches the signal.
    p = subprocess.Popen([cli], stdout=subprocess.DEVNULL, env=env)
    try:
        for _ in range(3000):
            if catches(p.pid, signal.SIGTERM) or p.poll() is not None:
                break
            time.sleep(0.01)
        p.send_signal(signal.SIGTERM)
        return p.wait(timeout=30)
    finally:
        p.kill()
        p.wait()


def catches(pid, sig):
    """Whether the process has a handler for sig."""
    try:
        with open(f"/proc/{pid}/status", encoding="ascii") as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    return int(line.split()[1], 16) >> (sig - 1) & 1 == 1
    except OSError:
        pass
    return False


def compare_exit_statuses(page, cli, fake):
    documented = exit_statuses(page)
    if not documented:
        print(f"{page}: EXIT STATUS names no status")
        return 1
    bad = 0
    for phrase, args, result in CLI_EXIT_CASES:
        if result is not None and not fake:
            continue
        claims = [st for st, text in documented.items() if phrase in text]
        got = run_cli(cli, fake, args, result)
        if len(claims) != 1:
            print(f"{page}: EXIT STATUS gives {len(claims)} statuses for \"{phrase}\"")
            bad += 1
        elif claims[0] != got:
            print(f"{page}: \"{phrase}\" exits {claims[0]} by the page, {got} by the tool "
                  f"(wlanif_cli {' '.join(args)})")
            bad += 1
    return bad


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
    fake = sys.argv[4] if len(sys.argv) > 4 else None
    t_page, c_page = f"{mandir}/tarvo3.1", f"{mandir}/wlanif_cli.1"
    bad = check_tarvo3_page(t_page, tarvo3)
    bad += compare("command", c_page, documented(c_page, "COMMANDS", r"[a-z][a-z0-9_]*"),
                   help_commands(cli))
    bad += compare_exit_statuses(c_page, cli, fake)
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
