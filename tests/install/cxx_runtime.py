#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that the deliverables of a build tree carry no C++ run time they
do not use: the symbol tables of the unstripped objects, which show what
was linked in statically.

usage: cxx_runtime.py BUILD_DIR [--nm NM]

libnimbo.so, wlanif_cli, libpcie_ctl.so.1 and libflow_ctl.so.1 use no
exceptions, RTTI or streams: none of the unwinder, the exception support,
type information or iostreams may be defined in them, nor may they refer
to the unwinder or a personality routine (which some library would then
have to provide). tarvo3 catches exceptions but needs no demangler and no
iostreams.
"""
import argparse
import os
import re
import subprocess
import sys

NO_RUNTIME = ['wireless/lib/libnimbo.so', 'wireless/cli/wlanif_cli',
              'devlibs/pcie/libpcie_ctl.so.1', 'devlibs/flow/libflow_ctl.so.1']
EXCEPTIONS_ONLY = ['tester/tarvo3']

UNWIND = r'_Unwind_|__gnu_unwind|unw_|libunwind::|__aeabi_unwind_cpp'
EXCEPTION = r'__cxa_(throw|begin_catch|allocate_exception|rethrow)|__gxx_personality|__cxxabiv1::|typeinfo for'
STREAMS = r'std::(__1::)?(basic_(i|o)stream|ios_base|basic_streambuf|locale)\b'
DEMANGLER = r'itanium_demangle|\bd_print_comp|cplus_demangle|__gcclibcxx_demangle'


def symbols(nm, path, which):
    out = subprocess.run([nm, '-C', which, path], check=True, capture_output=True, text=True).stdout
    return [line.split()[-1] if which == '--undefined-only' else line.split(None, 2)[-1]
            for line in out.splitlines() if line.strip()]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('build')
    ap.add_argument('--nm', default='nm')
    args = ap.parse_args()
    rules = [(p, re.compile('|'.join([UNWIND, EXCEPTION, STREAMS, DEMANGLER])), re.compile(UNWIND + '|'
              + EXCEPTION)) for p in NO_RUNTIME]
    rules += [(p, re.compile('|'.join([STREAMS, DEMANGLER])), None) for p in EXCEPTIONS_ONLY]
    problems = []
    for rel, banned, banned_refs in rules:
        path = os.path.join(args.build, rel)
        if not os.path.isfile(path):
            problems.append(f'{rel}: not built in {args.build}')
            continue
        found = sorted({s for s in symbols(args.nm, path, '--defined-only') if banned.search(s)})
        if found:
            problems.append(f'{rel}: carries {len(found)} symbols of a C++ run time it does not use, '
                            f'e.g. {found[:5]}')
        refs = sorted({s for s in symbols(args.nm, path, '--undefined-only')
                       if banned_refs and banned_refs.search(s)}) if banned_refs else []
        if refs:
            problems.append(f'{rel}: refers to the C++ run time it does not use: {refs[:5]}')
    for p in problems:
        print(f'cxx_runtime: {p}')
    if problems:
        sys.exit(1)
    print(f'cxx_runtime: {len(rules)} objects carry only the C++ run time they use')


if __name__ == '__main__':
    main()
