// Files named the MS-DOS way, on the host system; one implementation for each kind of host.
#ifndef EXE2ZORM_HOSTFILE_H
#define EXE2ZORM_HOSTFILE_H

#include "../exe2zorm.h"

// The host's name for a DOS name, into a NameSize buffer. On Windows, which reads DOS names
// itself, it serves only to name a file in a message.
void HostName(const char *dos, char *host);

// The system's words for an error, as WhyError was given it (errno here, or Windows' own
// error codes there).
const char *HostErrorText(int error);
// The error of the call that has just failed, a library call such as fread among them, in
// the numbering HostErrorText reads.
int HostLastError();

std::FILE *HostOpenInput(const char *name);  // binary reading, or null

// Before anything is printed: a closed pipe fails a write rather than ending the process,
// and a standard descriptor that the caller closed is opened on the null device, so that no
// file opened later takes its number and receives what is printed.
void HostPrepareStreams();

#endif
