// A conversion ended by a signal leaves no temporary behind, and an output written in place
// holds what was written and nothing after it: the handler removes the one and cuts the
// other, then the signal ends the process as it would have without us. It runs on a stack
// of its own, so that a stack overflow (SIGSEGV) runs it too. The signals that the C library
// keeps for itself, which no handler of ours can have, are blocked instead, from the first
// change to the end.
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
        else if (written < 0 || ftruncate(CutFd, written) != 0) {
            // Said in a fixed line, as a handler may do no more than write it.
            static const char line[] =
                "exe2zorm: the output cannot be cut to what was written; old bytes follow the new ones\n";
            (void)!write(STDERR_FILENO, line, sizeof line - 1);
        }
    }
    (void)raise(sig);  // SA_RESETHAND has put back the default action
}

static void FatalSet(sigset_t *set)
{
    sigemptyset(set);
    for (int sig = 1; sig <= LastSignal(); sig++)
        if (EndsTheProcess(sig) && sig != SIGPIPE)
            (void)sigaddset(set, sig);  // fails for the C library's own signals
    AddLibrarySignals(set);
}

// Held: the fatal signals blocked, the handler in place (where the signal is not ignored),
// so that a file can be made and registered with RemoveOnInterruption without a gap.
static sigset_t Held;

// The handler's own stack, static as all our memory is: a handful of calls need little.
static char HandlerStack[64 * 1024];

void HostHoldInterruptions()
{
    static Bool installed = False;
    struct sigaction act {};
    act.sa_handler = RemoveAndDie;
    act.sa_flags = SA_RESETHAND | SA_ONSTACK;
    FatalSet(&act.sa_mask);
    BlockSignals(SIG_BLOCK, &act.sa_mask, &Held);
    if (installed)
        return;
    installed = True;
    stack_t stack {};
    stack.ss_sp = HandlerStack;
    stack.ss_size = sizeof HandlerStack;
    (void)sigaltstack(&stack, nullptr);  // without it, all but a stack overflow is handled
    for (int sig = 1; sig <= LastSignal(); sig++) {
        struct sigaction old {};
        // A signal ignored by whoever started us (nohup) stays ignored, and so does SIGPIPE.
        if (sigismember(&act.sa_mask, sig) == 1 && sigaction(sig, &act, &old) == 0 &&
            old.sa_handler == SIG_IGN)
            sigaction(sig, &old, nullptr);
    }
}

// The mask as it was before a hold, with the C library's own signals blocked to the end
// once anything has changed.
static void Restore(const sigset_t *saved)
{
    sigset_t mask = *saved;
    AddLibrarySignals(&mask);
    BlockSignals(SIG_SETMASK, &mask, nullptr);
}

void HostReleaseInterruptions()
{
    Restore(&Held);
}

void RemoveOnInterruption(int dir, const char *name)
{
    RemoveDir = dir;
    RemoveName = name;
    Armed = 1;
}

void HostRestoreTimesOnInterruption(std::FILE *output)
{
    const struct stat *before = OutputBeforeWriting();
    SavedTimes[0] = before->st_atim;
    SavedTimes[1] = before->st_mtim;
    RestoreTimes = 1;
    CutFd = fileno(output);
}

void HostCutOnInterruption(std::FILE *output)
{
    RestoreTimes = 0;
    CutFd = fileno(output);
}

Bool HostInterruptionPending()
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

void HostForgetOnInterruption()
{
    Armed = 0;
    CutFd = -1;
    RestoreTimes = 0;
}

// Held for good: blocked without touching the handler, until let through again.
static sigset_t HeldForGood;

void HostHoldInterruptionsForGood()
{
    sigset_t fatal;
    FatalSet(&fatal);
    BlockSignals(SIG_BLOCK, &fatal, &HeldForGood);
}

void HostLetInterruptionsThrough()
{
    Restore(&HeldForGood);
}
