// SPDX-License-Identifier: MIT
// wlanif_cli: with no arguments, print the driver's events until stopped;
// otherwise run one command on one interface.
#include "cli_cmds.h"
#include "cli_events.h"

#include <libubox/uloop.h>
#include <wlanif_nl.h>

#include <cstdio>
#include <cstring>

namespace {

int event_mode()
{
    // Whoever watches wants each event as it happens, also through a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::puts("cli: start recv driver event msg...");
    uloop_init();
    netlink_probe();
    // Without a subscription the loop still runs until it is stopped.
    wlanifNetlinkEvCbSet(cli_event_dispatch);
    uloop_run_timeout(-1);
    uloop_done();
    std::printf("cli: exit...");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 1)
        return event_mode();
    if (argc <= 2) {
        cli_usage(argv[0], nullptr);
        return -1;
    }
    if (std::strcmp(argv[1], "help") == 0) {
        cli_usage(argv[0], argv[2]);
        return -1;
    }
    const wlanif_nl_ops_table *ops = wlanif_nl_ops();
    if (!ops) {
        std::puts("cli: nl_ops init failed!");
        return -1;
    }
    if (!wlanifIfnameToFamilyName(argv[1])) {
        std::printf("cli: wlanifIfnameToFamilyName %s failed!\n", argv[1]);
        return -1;
    }
    return cli_run_command(ops, argc, argv);
}
