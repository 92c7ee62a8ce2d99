// Opening files named the MS-DOS way on the host system.
#ifndef EXE2ZORM_HOSTFILE_H
#define EXE2ZORM_HOSTFILE_H

#include "../exe2zorm.h"

// The host's name for a DOS name, into a NameSize buffer; on Windows a plain copy.
void HostName(const char *dos, char *host);

std::FILE *HostOpenInput(const char *name);     // binary reading, or null
std::FILE *HostCreateOutput(const char *name);  // binary writing, created or truncated, or null
Bool HostSameFile(std::FILE *input, const char *name);  // name is an existing file that is input

#endif
