#!/bin/sh
# libnimbo against the stand-in Wi-Fi driver: family discovery, every
# command, oversized replies, failures and events, through the real library.
. /tests/lib.sh

bin=/usr/local/libexec/libnimbo/libnimbo_guest

check "stand-in loads with three interfaces" modprobe nimbo_wifi nifs=3
# A 15-character name for the long-name cases.
check "rename the third interface" ip link set wlan2 name abcdefghijklmno

for t in $("$bin" --list 2>/dev/null); do
    check "$t" "$bin" "$t"
done

check "stand-in unloads" rmmod nimbo_wifi
finish
