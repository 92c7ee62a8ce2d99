// A conversion ended by a signal leaves no temporary behind, and an output written in place
// holds what was written and nothing after it: the handler removes the one and cuts the
// other, then the signal ends the process as it would have without us.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>

#include "posix.h"

// Read by the handler: RemoveDir and RemoveName are set before Armed.
static volatile std::sig_atomic_t Armed = 0;
static volatile std::sig_atomic_t RemoveDir = AT_FDCWD;
static const char *volatile RemoveName = nullptr;
static volatile std::sig_atomic_t CutFd = -1;

// Hang-up, Ctrl-C, Ctrl-\, kill, alarm and timeout, CPU and file-size limits. A closed pipe
// is no longer one: its signal is ignored, and the write fails like any other.
static const int FatalSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM,
                                   SIGALRM, SIGXCPU, SIGXFSZ};

static void RemoveAndDie(int sig)
{
    if (Armed)
        unlinkat(RemoveDir, RemoveName, 0);
    if (CutFd >= 0) {
        off_t written = lseek(CutFd, 0, SEEK_CUR);
        if (written >= 0)
            (void)ftruncate(CutFd, written);
    }
    (void)raise(sig);  // SA_RESETHAND has put back the default action
}

static void FatalSet(sigset_t *set)
{
    sigemptyset(set);
    for (int sig : FatalSignals)
        sigaddset(set, sig);
}

void HoldFatalSignals(sigset_t *saved)
{
    sigset_t fatal;
    FatalSet(&fatal);
    sigprocmask(SIG_BLOCK, &fatal, saved);
}

void BlockFatalSignals(sigset_t *saved)
{
    struct sigaction act {};
    act.sa_handler = RemoveAndDie;
    act.sa_flags = SA_RESETHAND;
    FatalSet(&act.sa_mask);
    sigprocmask(SIG_BLOCK, &act.sa_mask, saved);
    for (int sig : FatalSignals) {
        struct sigaction old {};
        // A signal ignored by whoever started us (nohup) stays ignored.
        if (sigaction(sig, &act, &old) == 0 && old.sa_handler == SIG_IGN)
            sigaction(sig, &old, nullptr);
    }
}

void RestoreSignals(const sigset_t *saved)
{
    sigprocmask(SIG_SETMASK, saved, nullptr);
}

void RemoveOnSignal(int dir, const char *name)
{
    RemoveDir = dir;
    RemoveName = name;
    Armed = 1;
}

void CutOnSignal(int fd)
{
    CutFd = fd;
}

void ForgetOnSignal()
{
    Armed = 0;
    CutFd = -1;
}
