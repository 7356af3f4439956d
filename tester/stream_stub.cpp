// Placeholder until streams are built: none can be made, so none is freed.
#include <cerrno>

#include "errors.h"
#include "stream.h"

stream *stream_new(test *, int)
{
    errno = ENOSYS;
    last_error = ERR_NEW_STREAM;
    return nullptr;
}

void stream_free(stream *) {}

int send_data(test *, fd_set *)
{
    errno = ENOSYS;
    last_error = ERR_STREAM_WRITE;
    return -1;
}

int recv_data(test *, fd_set *)
{
    errno = ENOSYS;
    last_error = ERR_STREAM_READ;
    return -1;
}
