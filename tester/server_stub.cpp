// Placeholder until the server driver is built: the server cannot set
// itself up, so it stops instead of waiting for clients it cannot serve.
#include <cerrno>

#include "errors.h"
#include "server.h"

int server_run(test *)
{
    errno = ENOSYS;
    last_error = ERR_INIT_TEST;
    return -2;
}
