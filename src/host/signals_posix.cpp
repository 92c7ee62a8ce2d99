// A conversion ended by a signal leaves no temporary behind, and an output written in place
// holds what was written and nothing after it: the handler removes the one and cuts the
// other, then the signal ends the process as it would have without us.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "posix.h"

// Read by the handler: RemoveDir and RemoveName are set before Armed.
static volatile std::sig_atomic_t Armed = 0;
static volatile std::sig_atomic_t RemoveDir = AT_FDCWD;
static const char *volatile RemoveName = nullptr;
static volatile std::sig_atomic_t CutFd = -1;

static volatile std::sig_atomic_t RestoreTimes = 0;  // of CutFd, while nothing is written
static struct timespec SavedTimes[2];

// Every signal whose default action ends the process: those of a terminal, a timer, a
// resource limit, kill, the user's own and the real-time ones, and those of a fault
// (SIGSEGV, SIGBUS, ...), whose handler does no more than for any other: a crash in the
// middle of the copy would otherwise leave new bytes followed by old ones. A closed pipe
// is no longer one: its signal is ignored, and the write fails like any other. Those that
// stop, continue or are ignored by default are left alone, and so are those no handler
// can catch.
static Bool EndsTheProcess(int sig)
{
    switch (sig) {
    case SIGKILL: case SIGSTOP: case SIGTSTP: case SIGTTIN: case SIGTTOU:
    case SIGCHLD: case SIGCONT: case SIGURG: case SIGWINCH:
#ifdef SIGINFO
    case SIGINFO:
#endif
        return False;
    default:
        return True;
    }
}

#ifdef SIGRTMAX
static int LastSignal() { return SIGRTMAX; }
#else
static int LastSignal() { return NSIG - 1; }
#endif

static void RemoveAndDie(int sig)
{
    if (Armed)
        unlinkat(RemoveDir, RemoveName, 0);
    if (CutFd >= 0) {
        off_t written = lseek(CutFd, 0, SEEK_CUR);
        if (RestoreTimes)
            (void)futimens(CutFd, SavedTimes);
        else if (written >= 0)
            (void)ftruncate(CutFd, written);
    }
    (void)raise(sig);  // SA_RESETHAND has put back the default action
}

static void FatalSet(sigset_t *set)
{
    sigemptyset(set);
    for (int sig = 1; sig <= LastSignal(); sig++)
        if (EndsTheProcess(sig) && sig != SIGPIPE)
            (void)sigaddset(set, sig);  // fails for the C library's own signals
}

void HoldFatalSignals(sigset_t *saved)
{
    sigset_t fatal;
    FatalSet(&fatal);
    sigprocmask(SIG_BLOCK, &fatal, saved);
}

void BlockFatalSignals(sigset_t *saved)
{
    static Bool installed = False;
    struct sigaction act {};
    act.sa_handler = RemoveAndDie;
    act.sa_flags = SA_RESETHAND;
    FatalSet(&act.sa_mask);
    sigprocmask(SIG_BLOCK, &act.sa_mask, saved);
    if (installed)
        return;
    installed = True;
    for (int sig = 1; sig <= LastSignal(); sig++) {
        struct sigaction old {};
        // A signal ignored by whoever started us (nohup) stays ignored, and so does SIGPIPE.
        if (sigismember(&act.sa_mask, sig) == 1 && sigaction(sig, &act, &old) == 0 &&
            old.sa_handler == SIG_IGN)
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

void CutOnSignal(int fd, const struct timespec *times)
{
    RestoreTimes = 0;
    if (times != nullptr) {
        SavedTimes[0] = times[0];
        SavedTimes[1] = times[1];
        RestoreTimes = 1;
    }
    CutFd = fd;
}

Bool FatalSignalPending()
{
    sigset_t pending, fatal;
    FatalSet(&fatal);
    if (sigpending(&pending) != 0)
        return False;
    for (int sig = 1; sig <= LastSignal(); sig++)
        if (sigismember(&fatal, sig) == 1 && sigismember(&pending, sig) == 1)
            return True;
    return False;
}

void ForgetOnSignal()
{
    Armed = 0;
    CutFd = -1;
    RestoreTimes = 0;
}

// The interruptions of host.h are the fatal signals.
static sigset_t Held, Committing;

void HostHoldInterruptions()
{
    BlockFatalSignals(&Held);
}

void HostReleaseInterruptions()
{
    RestoreSignals(&Held);
}

Bool HostInterruptionPending()
{
    return FatalSignalPending();
}

void HostForgetOnInterruption()
{
    ForgetOnSignal();
}

void HostCommitStarts()
{
    HoldFatalSignals(&Committing);
}

void HostCommitFailed()
{
    RestoreSignals(&Committing);
}
