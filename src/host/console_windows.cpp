// Windows hosts: Ctrl-C, Ctrl-Break and a closed console. Before the commit they end the
// run with the console's own failure status, STATUS_CONTROL_C_EXIT, which cmd and make
// take for a failure; a temporary goes with the process, as it is marked for deletion, and
// an output written in place is cut to what was written. Once the commit has started, it
// finishes, and the run ends as it would have; one that waits for another program's handle
// lets them through between its tries, and one that came during a failed try. These are the interruptions of host.h. The
// handler runs on a thread of its own: the stages change under a lock that it holds while
// it decides, and that holding interruptions holds.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

#include "host.h"
#include "windows_host.h"

// What an interruption finds: nothing to mend (a temporary marked for deletion goes with
// the process); an output written in place to cut; a commit that has started, or is done,
// which it lets finish; or the run already ended by it.
enum Stage { Quiet, InPlace, Committing, Interrupted };

static CRITICAL_SECTION Lock;
static Stage Now = Quiet;
static HANDLE CutFile = INVALID_HANDLE_VALUE;
static HANDLE MainThread = nullptr;  // stopped before an output written in place is cut
// An interruption that came while a try of the commit was under way: a try that fails lets
// it through (HostLetInterruptionsThrough), one that succeeds drops it.
static Bool Missed = False;

static void SetStage(Stage stage)
{
    EnterCriticalSection(&Lock);
    Now = stage;
    LeaveCriticalSection(&Lock);
}

static BOOL WINAPI OnConsoleEvent(DWORD event)
{
    EnterCriticalSection(&Lock);
    if (Now == Committing) {
        Missed = True;
        LeaveCriticalSection(&Lock);  // the commit had taken it: the run ends as a success
        if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
            return TRUE;
        // A closed console ends the process once this returns: it waits for the main
        // thread instead, whose end ends the process, well within the system's grace.
        Sleep(INFINITE);
    }
    if (Now == InPlace) {
        // Stopped where a write has ended: its position is what was written.
        LARGE_INTEGER here, zero;
        zero.QuadPart = 0;
        if (MainThread != nullptr)
            SuspendThread(MainThread);
        if (SetFilePointerEx(CutFile, zero, &here, FILE_CURRENT)) {
            FILE_END_OF_FILE_INFO end;
            end.EndOfFile = here;
            SetFileInformationByHandle(CutFile, FileEndOfFileInfo, &end, sizeof end);
        }
    }
    Now = Interrupted;
    // At once, as a kill would: ExitProcess would first wait for locks of the library that
    // the stopped main thread may hold.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    return TRUE;
}

// The handler, in place before anything else (HostPrepareStreams), rather than at the
// first hold: the lock that holds it off must exist first.
static void PutHandlerInPlace()
{
    InitializeCriticalSection(&Lock);
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &MainThread,
                    THREAD_SUSPEND_RESUME, FALSE, 0);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

// Held, the handler waits for the lock, and runs as soon as it is released: a temporary is
// never left between its creation and its mark for deletion.
void HostHoldInterruptions()
{
    EnterCriticalSection(&Lock);
}

void HostReleaseInterruptions()
{
    LeaveCriticalSection(&Lock);
}

Bool HostInterruptionPending()
{
    return False;
}

// Nothing here moves the time stamps before the first write: there is nothing to put back.
void HostRestoreTimesOnInterruption(std::FILE *) {}

void HostCutOnInterruption(std::FILE *output)
{
    EnterCriticalSection(&Lock);
    CutFile = HandleOf(output);
    Now = InPlace;
    LeaveCriticalSection(&Lock);
}

void HostForgetOnInterruption()
{
    SetStage(Quiet);
}

// Never returns if an interruption has already taken the run.
void HostHoldInterruptionsForGood()
{
    EnterCriticalSection(&Lock);
    Bool taken = Now == Interrupted ? True : False;
    if (!taken)
        Now = Committing;
    LeaveCriticalSection(&Lock);
    if (taken)
        Sleep(INFINITE);  // the handler is ending the process
}

void HostLetInterruptionsThrough()
{
    EnterCriticalSection(&Lock);
    Now = Quiet;
    if (Missed) {
        Now = Interrupted;  // as the handler would have ended it between tries
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    }
    LeaveCriticalSection(&Lock);
}

// Standard error on a console: the library writes the line in UTF-8 into a pipe, and a
// thread hands it on to the console in UTF-16, which shows every name whatever the
// console's code page. In a file or a pipe the line stays UTF-8.
static HANDLE Console = nullptr, Relay = nullptr, RelayIn = nullptr;

static DWORD WINAPI RelayToConsole(void *)
{
    static char bytes[4096];
    static wchar_t wide[4096];
    DWORD kept = 0, got;
    while (ReadFile(RelayIn, bytes + kept, sizeof bytes - kept, &got, nullptr) && got > 0) {
        DWORD len = kept + got, whole = len, start = len;
        // A character cut at the end of what came waits for the rest of its bytes.
        while (start > 0 && len - start < 4 && (bytes[start - 1] & 0xC0) == 0x80)
            start--;
        if (start > 0 && (bytes[start - 1] & 0xC0) == 0xC0) {
            unsigned char lead = static_cast<unsigned char>(bytes[start - 1]);
            DWORD need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            if (len - (start - 1) < need)
                whole = start - 1;
        }
        int units = MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(whole), wide, 4096);
        DWORD written;
        if (units > 0)
            WriteConsoleW(Console, wide, static_cast<DWORD>(units), &written, nullptr);
        kept = len - whole;
        MoveMemory(bytes, bytes + whole, kept);
    }
    return 0;
}

// At exit, once the library is done with standard error: the thread writes what is left.
static void FinishRelay()
{
    (void)std::fflush(stderr);
    _close(2);
    WaitForSingleObject(Relay, 5000);
}

static void RelayStandardError()
{
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode;
    if (err == nullptr || err == INVALID_HANDLE_VALUE || !GetConsoleMode(err, &mode))
        return;
    HANDLE out;
    if (!DuplicateHandle(GetCurrentProcess(), err, GetCurrentProcess(), &Console, 0, FALSE,
                         DUPLICATE_SAME_ACCESS) ||
        !CreatePipe(&RelayIn, &out, nullptr, 0))
        return;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(out), _O_WRONLY | _O_BINARY);  // the console ends lines itself
    if (fd < 0 || _dup2(fd, 2) != 0) {
        CloseHandle(out);
        return;
    }
    _close(fd);
    Relay = CreateThread(nullptr, 0, RelayToConsole, nullptr, 0, nullptr);
    if (Relay == nullptr || std::atexit(FinishRelay) != 0) {
        _dup2(_open_osfhandle(reinterpret_cast<intptr_t>(Console), _O_WRONLY | _O_TEXT), 2);
        return;
    }
}

void HostPrepareStreams()
{
    // Windows raises no signal for a closed pipe: the write fails; and a missing standard
    // handle is not given to a file opened later.
    PutHandlerInPlace();
    RelayStandardError();
}
