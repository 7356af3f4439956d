/* SPDX-License-Identifier: MIT */
/* libpcie_ctl: function-call front end of the PCIe controller driver.
 *
 * Every call opens "/dev/pcie", sends one request record, closes the
 * device and returns the driver's result, or -1 when the device cannot be
 * opened or the ioctl fails.  Getters store the result (0 after a failed
 * open) through their out-parameter in every case.
 */
#ifndef PCIE_CTL_H
#define PCIE_CTL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PCIE_LIB_DEVICE "/dev/pcie"
#define PCIE_LIB_COUNT_LEN 24

/* Command codes carried in pcie_lib_req.cmd (8 and 9 are not used). */
enum pcie_lib_cmd {
	PCIE_LIB_GET_CONFREG = 0,
	PCIE_LIB_SET_CONFREG = 1,
	PCIE_LIB_GET_ASPM = 2,
	PCIE_LIB_SET_ASPM = 3,
	PCIE_LIB_GET_SPEED = 4,
	PCIE_LIB_SET_SPEED = 5,
	PCIE_LIB_GET_COUNT = 6,
	PCIE_LIB_GET_LINKSTATE = 7,
	PCIE_LIB_SET_PHY_DBG = 10,
};

/* The record passed with ioctl request 0, native byte order.  For
 * PCIE_LIB_GET_COUNT the driver writes PCIE_LIB_COUNT_LEN bytes starting
 * at `offset`, over `offset`, `value` and `reserved`. */
struct pcie_lib_req {
	int32_t cmd;
	int32_t result;
	int32_t index;
	int32_t offset;
	int32_t value;
	uint8_t reserved[16];
};

int pcie_lib_get_confreg(int index, int offset, int *value);
int pcie_lib_set_confreg(int index, int offset, int value);
int pcie_lib_get_aspm(int index, int *aspm);
int pcie_lib_set_aspm(int index, int aspm);
int pcie_lib_get_speed(int index, int *speed);
int pcie_lib_set_speed(int index, int speed);
/* Copies exactly PCIE_LIB_COUNT_LEN bytes to `count`. */
int pcie_lib_get_count(int index, void *count);
int pcie_lib_get_linkstate(int index, int *state);
int pcie_lib_set_phy_dbg(int value);

#ifdef __cplusplus
}
#endif

#endif
