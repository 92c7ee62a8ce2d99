// POSIX hosts: our standard streams, made safe before anything is printed. A closed pipe
// fails a write rather than ending the process, and a standard descriptor that the caller
// closed is filled, so that no file opened later takes its number and receives what is
// printed; the walk of the output's path asks which ones were closed.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "hostfile.h"
#include "posix.h"

static Bool ClosedByCaller[3];

Bool StreamClosedByCaller(int fd)
{
    return fd >= 0 && fd <= 2 ? ClosedByCaller[fd] : False;
}

void HostPrepareStreams()
{
    // A write to a closed pipe fails like any other write; the table's failed writes have
    // never failed a conversion, and the output's are reported.
    (void)std::signal(SIGPIPE, SIG_IGN);
    // Each of 0, 1 and 2 that is closed is filled: with the null device, or where there is
    // none (an empty /dev), with a descriptor that refuses to be read or written.
    // One poll tells all three apart (a closed one is POLLNVAL), without waiting for any.
    struct pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    Bool polled = poll(standard, 3, 0) >= 0 ? True : False;
    for (int fd = 0; fd <= 2; fd++) {
        if (polled ? (standard[fd].revents & POLLNVAL) == 0 : (fcntl(fd, F_GETFD) >= 0 || errno != EBADF))
            continue;
        ClosedByCaller[fd] = True;
        int filler = open("/dev/null", O_RDWR);
#ifdef O_PATH
        if (filler < 0)
            filler = open("/", O_PATH);
#endif
        if (filler >= 0 && filler != fd) {
            (void)dup2(filler, fd);
            close(filler);
        }
    }
}
