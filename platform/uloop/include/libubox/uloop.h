/* SPDX-License-Identifier: MIT */
/*
 * uloop: a single-threaded event loop over epoll, with the libubox
 * calling interface for descriptor watches.
 */
#ifndef LIBUBOX_ULOOP_H
#define LIBUBOX_ULOOP_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ULOOP_READ          (1 << 0)
#define ULOOP_WRITE         (1 << 1)
#define ULOOP_EDGE_TRIGGER  (1 << 2)
#define ULOOP_BLOCKING      (1 << 3)  /* leave the descriptor blocking */

struct uloop_fd;
typedef void (*uloop_fd_handler)(struct uloop_fd *u, unsigned int events);

struct uloop_fd {
    uloop_fd_handler cb;
    int fd;
    bool eof;
    bool error;
    bool registered;
    uint8_t flags;
};

extern bool uloop_cancelled;

int uloop_init(void);
/* Watch u->fd; flags 0 removes the watch.  Answers 0 or -1. */
int uloop_fd_add(struct uloop_fd *u, unsigned int flags);
int uloop_fd_delete(struct uloop_fd *u);
/*
 * Dispatch until uloop_end, SIGINT or SIGTERM, or until timeout
 * milliseconds have passed (-1: no limit).  Answers 0.
 */
int uloop_run_timeout(int timeout);
void uloop_end(void);
void uloop_done(void);

static inline int uloop_run(void)
{
    return uloop_run_timeout(-1);
}

#ifdef __cplusplus
}
#endif

#endif /* LIBUBOX_ULOOP_H */
