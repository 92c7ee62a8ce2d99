// Windows hosts: Ctrl-C, Ctrl-Break and a closed console. Before the commit they end the
// run with the console's own failure status, STATUS_CONTROL_C_EXIT, which cmd and make
// take for a failure; a temporary goes with the process, as it is marked for deletion, and
// an output written in place is cut to what was written. Once the commit has started, it
// finishes, and the run ends as it would have. The handler runs on a thread of its own:
// the stages change under a lock that it holds while it decides.
#include "windows_host.h"

enum Stage { Quiet, Temporary, InPlace, Committing, Done, Interrupted };

static CRITICAL_SECTION Lock;
static Stage Now = Quiet;
static HANDLE CutFile = INVALID_HANDLE_VALUE;
static HANDLE MainThread = nullptr;  // stopped before an output written in place is cut

static void SetStage(Stage stage)
{
    EnterCriticalSection(&Lock);
    Now = stage;
    LeaveCriticalSection(&Lock);
}

static BOOL WINAPI OnConsoleEvent(DWORD event)
{
    EnterCriticalSection(&Lock);
    if (Now == Committing || Now == Done) {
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

void WatchConsole()
{
    InitializeCriticalSection(&Lock);
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &MainThread,
                    THREAD_SUSPEND_RESUME, FALSE, 0);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void StageQuiet()
{
    SetStage(Quiet);
}

void StageTemporary()
{
    SetStage(Temporary);
}

void StageInPlace(HANDLE file)
{
    EnterCriticalSection(&Lock);
    CutFile = file;
    Now = InPlace;
    LeaveCriticalSection(&Lock);
}

void StageCommitStarts()
{
    EnterCriticalSection(&Lock);
    Bool taken = Now == Interrupted ? True : False;
    if (!taken)
        Now = Committing;
    LeaveCriticalSection(&Lock);
    if (taken)
        Sleep(INFINITE);  // the handler is ending the process
}

void StageCommitEnds()
{
    SetStage(Done);
}

void HostPrepareStreams()
{
    // Windows raises no signal for a closed pipe: the write fails; and a missing standard
    // handle is not given to a file opened later.
    WatchConsole();
}
