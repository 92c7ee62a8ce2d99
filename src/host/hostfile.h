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

// The output is written to a new temporary file beside the final one, which replaces the
// final file only once the conversion has succeeded; a failure leaves the final name as it
// was. Outputs that a new file cannot stand in for (devices, FIFOs, files with more than one
// name, files in directories where no file may be created) are written in place, and a
// regular file among them keeps its bytes until HostStartOutput. Each failure says Why.
Bool HostFindOutput(const char *name);  // where and how to write; False: refused
Bool HostSameFile(std::FILE *input);  // the output found is the input itself
std::FILE *HostCreateOutput();  // binary writing, or null
// Writing starts now, length bytes in all; False when they cannot all be written.
Bool HostStartOutput(std::FILE *output, DWord length);
Bool HostKeepOutput(std::FILE *output);  // closes it and puts it in place; False on failure
void HostDropOutput(std::FILE *output);  // closes it and removes the temporary

#endif
