// SPDX-License-Identifier: MIT
// Stand-in for the router's hardware-NAT tool: appends one line per run,
// its arguments each in brackets, to $HW_NAT_LOG (default /tmp/hw_nat.log).
// $HW_NAT_EXIT sets the exit status, so callers can be shown to ignore it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char **argv)
{
	const char *path = std::getenv("HW_NAT_LOG");
	if (!path || !*path)
		path = "/tmp/hw_nat.log";

	std::string line = "hw_nat";
	for (int i = 1; i < argc; ++i)
		line.append(" [").append(argv[i]).append("]");
	line += '\n';

	int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
	if (fd < 0)
		return 2;
	// One write with O_APPEND keeps lines of concurrent runs whole.
	bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
	::close(fd);
	if (!ok)
		return 2;

	const char *status = std::getenv("HW_NAT_EXIT");
	return status ? std::atoi(status) : 0;
}
