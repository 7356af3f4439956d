// Placeholder until the client driver is built: no test can run yet.
#include <cerrno>

#include "client.h"
#include "errors.h"

int client_run(test *)
{
    errno = ENOSYS;
    last_error = ERR_INIT_TEST;
    return -1;
}
