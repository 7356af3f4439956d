#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks the sonames, dependencies and exports of the device libraries.
# usage: check_elf.sh READELF LIBPCIE LIBFLOW
set -u
readelf=$1 pcie=$2 flow=$3
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

needed() { "$readelf" -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' '; }
soname() { "$readelf" -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p'; }
# Defined global functions in the dynamic symbol table.
exports() { "$readelf" -W --dyn-syms "$1" | awk '$4 == "FUNC" && $7 != "UND" { sub(/@.*/, "", $8); print $8 }' | sort | tr '\n' ' '; }
undefined() { "$readelf" -W --dyn-syms "$1" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }'; }

[ "$(soname "$pcie")" = libpcie_ctl.so.1 ] || fail "pcie soname: $(soname "$pcie")"
[ "$(soname "$flow")" = libflow_ctl.so.1 ] || fail "flow soname: $(soname "$flow")"

n=$(needed "$pcie")
case $n in *libapi_lib_utility.so.1*) ;; *) fail "pcie needs: $n" ;; esac
case $n in *libhalcy_lib_dbg.so.1*) ;; *) fail "pcie needs: $n" ;; esac
case $n in *libstdc++*) fail "pcie needs: $n" ;; esac
n=$(needed "$flow")
case $n in *halcy*|*itf_dbg*|*libstdc++*) fail "flow needs: $n" ;; esac

want="pcie_lib_get_aspm pcie_lib_get_confreg pcie_lib_get_count pcie_lib_get_linkstate pcie_lib_get_speed pcie_lib_set_aspm pcie_lib_set_confreg pcie_lib_set_phy_dbg pcie_lib_set_speed "
[ "$(exports "$pcie")" = "$want" ] || fail "pcie exports: $(exports "$pcie")"
want="Product_judge flowmgr_lib_add flowmgr_lib_clean flowmgr_lib_del flowmgr_lib_ioctl "
[ "$(exports "$flow")" = "$want" ] || fail "flow exports: $(exports "$flow")"

# The debug functions come from the loading process.
for sym in get_itf_dbg_switch halcy_itf_printf; do
    undefined "$flow" | grep -qx "$sym" || fail "flow does not import $sym"
done

[ "$fails" = 0 ] && echo "ok"
[ "$fails" = 0 ]
