/* SPDX-License-Identifier: MIT */
// One row per pcie_lib_ function: how the tests call it and what the
// driver must receive in the record.
#pragma once

#include "pcie_ctl.h"

#include <array>

struct pcie_row {
	enum kind { setter, getter, count };

	const char *name;
	enum kind kind;
	int cmd;
	int index;
	int offset;
	int value;
	// Calls the function with this row's arguments; `out` receives the
	// getters' value, `block` the count block.
	int (*call)(int *out, unsigned char *block);
};

inline const std::array<pcie_row, 9> pcie_rows{{
	{"pcie_lib_get_confreg", pcie_row::getter, 0, 3, 0x40, 0,
	 [](int *out, unsigned char *) { return pcie_lib_get_confreg(3, 0x40, out); }},
	{"pcie_lib_set_confreg", pcie_row::setter, 1, 2, 0x10, 0x1234,
	 [](int *, unsigned char *) { return pcie_lib_set_confreg(2, 0x10, 0x1234); }},
	{"pcie_lib_get_aspm", pcie_row::getter, 2, 1, 0, 0,
	 [](int *out, unsigned char *) { return pcie_lib_get_aspm(1, out); }},
	{"pcie_lib_set_aspm", pcie_row::setter, 3, 4, 0, 2,
	 [](int *, unsigned char *) { return pcie_lib_set_aspm(4, 2); }},
	{"pcie_lib_get_speed", pcie_row::getter, 4, 5, 0, 0,
	 [](int *out, unsigned char *) { return pcie_lib_get_speed(5, out); }},
	{"pcie_lib_set_speed", pcie_row::setter, 5, 6, 0, -3,
	 [](int *, unsigned char *) { return pcie_lib_set_speed(6, -3); }},
	{"pcie_lib_get_count", pcie_row::count, 6, 7, 0, 0,
	 [](int *, unsigned char *block) { return pcie_lib_get_count(7, block); }},
	{"pcie_lib_get_linkstate", pcie_row::getter, 7, 8, 0, 0,
	 [](int *out, unsigned char *) { return pcie_lib_get_linkstate(8, out); }},
	// Takes no port: index 0 whatever the caller means.
	{"pcie_lib_set_phy_dbg", pcie_row::setter, 10, 0, 0, 0x55,
	 [](int *, unsigned char *) { return pcie_lib_set_phy_dbg(0x55); }},
}};
