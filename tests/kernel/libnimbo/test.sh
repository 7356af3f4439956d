#!/bin/sh
# SPDX-License-Identifier: MIT
# libnimbo against the stand-in Wi-Fi driver: family discovery, every
# command, oversized replies, failures and events, through the real library.
. /tests/lib.sh

bin=/usr/local/libexec/libnimbo/libnimbo_guest

check "stand-in loads with three interfaces" modprobe nimbo_wifi nifs=3
# A 15-character name for the long-name cases.
check "rename the third interface" ip link set wlan2 name abcdefghijklmno

[ -x "$bin" ] || fail "$bin is not installed"
tests=$("$bin" --list)
[ -n "$tests" ] || fail "$bin lists no tests"
for t in $tests; do
    check "$t" timeout "$(scaled 300)" "$bin" "$t"
done

# The shell front end of the stand-in's control family.
ctl=/usr/local/libexec/nimbo_wifi/nimbo_wifi_ctl
check "ctl: load a reply" "$ctl" add 1 1 3 u32:11
check_match "ctl: state shows it" '^item_count=1$' "$ctl" state 1 1
check_match "ctl: state reads it back" '^data=0b000000$' "$ctl" state 1 1 3
check "ctl: emit an event" "$ctl" emit 1 0 1=str:wlan1 7=str:sta_disassoc 8=mac:02:11:22:33:44:55
check_fails "ctl: bad value refused" "$ctl" add 1 1 3 u32:x
check "ctl: a misbehaving command" "$ctl" mode 1 1 twice
check_fails "ctl: unknown mode refused" "$ctl" mode 1 1 sometimes
check "ctl: reset" "$ctl" reset

check "stand-in unloads" rmmod nimbo_wifi
finish
