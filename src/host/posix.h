// What the POSIX host files share: opening a stream by name, and the file that a fatal
// signal is to remove.
#ifndef EXE2ZORM_HOST_POSIX_H
#define EXE2ZORM_HOST_POSIX_H

#include <signal.h>

#include <cstdio>

// Opens dir/name (dir may be AT_FDCWD) with flags as a stream in mode, never waiting for a
// FIFO's other end and never as a directory. Null on failure, with errno EEXIST when the
// name exists but is of no use.
std::FILE *OpenStreamAt(int dir, const char *name, int flags, const char *mode);

// Fatal signals: every signal that ends the process by default and can reach a converter
// from a terminal, a pipe, a timer or a resource limit. BlockFatalSignals puts the handler
// in place (where the signal is not ignored) and blocks them all until RestoreSignals, so
// that a file can be made and registered with RemoveOnSignal without a gap.
void BlockFatalSignals(sigset_t *saved);
void RestoreSignals(const sigset_t *saved);
// dir/name is removed if a fatal signal ends the process; name stays valid until forgotten.
void RemoveOnSignal(int dir, const char *name);
void ForgetOnSignal();

#endif
