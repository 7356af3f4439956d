// SPDX-License-Identifier: MIT
// libpcie_ctl: one open, one ioctl, one close per call; no state kept.
#include "pcie_ctl.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

// The driver reads and writes this exact layout.
static_assert(sizeof(pcie_lib_req) == 36);
static_assert(offsetof(pcie_lib_req, cmd) == 0);
static_assert(offsetof(pcie_lib_req, result) == 4);
static_assert(offsetof(pcie_lib_req, index) == 8);
static_assert(offsetof(pcie_lib_req, offset) == 12);
static_assert(offsetof(pcie_lib_req, value) == 16);
static_assert(offsetof(pcie_lib_req, reserved) == 20);
// The count answer overlays everything from `offset` to the end of the record: 36 - 12 = 24 bytes,
// so the copy in pcie_lib_get_count() cannot run past it.
static_assert(sizeof(pcie_lib_req) - offsetof(pcie_lib_req, offset) == PCIE_LIB_COUNT_LEN);

#define PCIE_LIB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Owns one descriptor and closes it on every return path; copying is disabled because two owners
// would close the same number twice.
class unique_fd {
public:
	explicit unique_fd(int fd) noexcept : fd_(fd) {}
	~unique_fd() { if (fd_ >= 0) ::close(fd_); }
	unique_fd(const unique_fd &) = delete;
	unique_fd &operator=(const unique_fd &) = delete;
	int get() const noexcept { return fd_; }
	explicit operator bool() const noexcept { return fd_ >= 0; }
private:
	int fd_;
};

// Returns only whether the request went through; the driver's own answer stays in req->result.
// When the open fails, the record is left as the caller filled it.
int pcie_lib_do_ioctl(int cmd, pcie_lib_req *req) noexcept
{
	unique_fd fd(::open(PCIE_LIB_DEVICE, O_RDWR | O_CLOEXEC));
	if (!fd) {
		std::printf("Open %s pseudo device failed\n", PCIE_LIB_DEVICE);
		return -1;
	}
	// The ioctl request number is 0 for every command, so this field alone tells the driver what
	// to do.
	req->cmd = cmd;
	return ::ioctl(fd.get(), 0, req) < 0 ? -1 : 0;
}

// The driver's answer, or -1 when the request did not reach it.
int run(int cmd, pcie_lib_req &req) noexcept
{
	return pcie_lib_do_ioctl(cmd, &req) < 0 ? -1 : req.result;
}

int get_value(int cmd, int index, int *out) noexcept
{
	// Zeroed so that unused fields go out as 0 and `result` has a defined value to store even if
	// the device never opens.
	pcie_lib_req req{};
	req.index = index;
	int ret = run(cmd, req);
	*out = req.result;
	return ret;
}

int set_value(int cmd, int index, int value) noexcept
{
	pcie_lib_req req{};
	req.index = index;
	req.value = value;
	return run(cmd, req);
}

} // namespace

PCIE_LIB_EXPORT int pcie_lib_get_confreg(int index, int offset, int *value)
{
	// Built here rather than through get_value(), which has no way to pass an offset.
	pcie_lib_req req{};
	req.index = index;
	req.offset = offset;
	int ret = run(PCIE_LIB_GET_CONFREG, req);
	*value = req.result;
	return ret;
}

PCIE_LIB_EXPORT int pcie_lib_set_confreg(int index, int offset, int value)
{
	pcie_lib_req req{};
	req.index = index;
	req.offset = offset;
	req.value = value;
	return run(PCIE_LIB_SET_CONFREG, req);
}

PCIE_LIB_EXPORT int pcie_lib_get_aspm(int index, int *aspm)
{
	return get_value(PCIE_LIB_GET_ASPM, index, aspm);
}

PCIE_LIB_EXPORT int pcie_lib_set_aspm(int index, int aspm)
{
	return set_value(PCIE_LIB_SET_ASPM, index, aspm);
}

PCIE_LIB_EXPORT int pcie_lib_get_speed(int index, int *speed)
{
	return get_value(PCIE_LIB_GET_SPEED, index, speed);
}

PCIE_LIB_EXPORT int pcie_lib_set_speed(int index, int speed)
{
	return set_value(PCIE_LIB_SET_SPEED, index, speed);
}

PCIE_LIB_EXPORT int pcie_lib_get_count(int index, void *count)
{
	pcie_lib_req req{};
	req.index = index;
	int ret = run(PCIE_LIB_GET_COUNT, req);
	// Copies bytes 12 to 35 even after a failure; after a failed open these are all zero. `result`
	// at byte 4 and `index` at byte 8 lie before the copied range.
	std::memcpy(count, reinterpret_cast<const unsigned char *>(&req) + offsetof(pcie_lib_req, offset),
		    PCIE_LIB_COUNT_LEN);
	return ret;
}

PCIE_LIB_EXPORT int pcie_lib_get_linkstate(int index, int *state)
{
	return get_value(PCIE_LIB_GET_LINKSTATE, index, state);
}

// Takes no port: the driver always sees index 0.
PCIE_LIB_EXPORT int pcie_lib_set_phy_dbg(int value)
{
	return set_value(PCIE_LIB_SET_PHY_DBG, 0, value);
}
