/* SPDX-License-Identifier: MIT */
// Printers for the driver's events, one line per recognised event.
#pragma once

// data holds len bytes of event data, or is null.
using cli_event_printer = void (*)(const char *ifname, const void *data, int len);

struct cli_event {
    const char *name;
    cli_event_printer printer;
};

// Ended by an entry with a null name.
extern const cli_event cli_events[];

// The library's event callback: prints events the table names, ignores
// the rest.  Answers 0.
int cli_event_dispatch(const char *ifname, const char *event, const void *data, int len);
