/* SPDX-License-Identifier: MIT */
// The command table, help output and command dispatch.
#pragma once

#include <wlanif_nl.h>

// argv[1] is the interface, argv[2] the command, argv[3...] its arguments;
// argv[argc] is null.  The result becomes the exit status.
using cli_handler = int (*)(const wlanif_nl_ops_table *ops, int argc, const char *const *argv);

struct cli_cmd {
    const char *name;
    cli_handler handler;
    const char *usage;  // may be null
};

// In help order, ended by an entry with a null name.
extern const cli_cmd cli_cmds[];

// The first entry named exactly name, or null.
const cli_cmd *cli_cmd_lookup(const char *name);

// Help for cmd when it names a command with a usage text, else the full list.
void cli_usage(const char *prog, const char *cmd);

// Runs the command argv[2] on interface argv[1] through ops.
int cli_run_command(const wlanif_nl_ops_table *ops, int argc, const char *const *argv);
