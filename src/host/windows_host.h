// What the Windows host's files share: names as the system takes them, and the handles
// under streams. The interruptions of host.h are console_windows.cpp's.
#ifndef EXE2ZORM_WINDOWS_HOST_H
#define EXE2ZORM_WINDOWS_HOST_H

#include <windows.h>

#include "hostfile.h"
#include "host/decide_windows.h"

// The longest path the wide functions take, with its NUL.
const DWORD SystemPathSize = 32768;

// names_windows.cpp
void WideToUtf8(const wchar_t *wide, char *text, int size);
// The path the system is given for a name of the command line: a device as the running
// system reads the name (DeviceAsRead: the \\.\ path that its full path is, or the bare
// CONIN$ or CONOUT$); a name that begins with \\?\ or \\.\ as it is; any other as its
// full path with the \\?\ prefix, so that the system's old limit of 260 characters refuses
// none. A bare final dot goes first, as on the command line. False, saying why with reason,
// when it cannot be made; a name that is not valid UTF-8 (main_windows.cpp's mark of a lone
// surrogate) is refused.
Bool SystemPath(const char *name, wchar_t *path, TReason reason, Bool *device);
// The input as HostOpenInput opened it, while it is open: its own handle on a file is not
// another program's.
extern HANDLE InputFile;
// Why path could not be opened: it is a directory, or the system's error.
void WhyNotOpened(TReason reason, DWORD error, const wchar_t *path);
// The C library's stream over a handle that it then owns, or null, saying why.
std::FILE *StreamOf(HANDLE handle, Bool reading, TReason reason);

// The output, as HostExamineOutput found it (examine_windows.cpp): its path, and the old
// file opened with the access its replacement needs, held until the commit; the temporary
// while there is one (temp_windows.cpp).
extern Bool Device;  // a device by its reserved name
extern wchar_t OutPath[SystemPathSize];
extern HANDLE Old;
extern BY_HANDLE_FILE_INFORMATION OldInfo;
extern HANDLE Temp;
extern wchar_t TempPath[SystemPathSize];
extern Bool Replacing;  // the temporary takes an old file's place
// The directory that holds the output, held from the examination on, or the reason it is
// not (DirError). Whether the directory that the output's path names now is the one held:
// 1, 0, or -1 where it cannot be told.
extern HANDLE Dir;
extern DWORD DirError;
int HeldDirectoryStillThere();
// What identifies the file open as file, or the one at path (opened with CreateFileW's
// flags, besides FILE_FLAG_BACKUP_SEMANTICS); its final path goes to room.
Bool IdentityOf(HANDLE file, FileIdentity *identity, wchar_t *room);
Bool IdentityAt(const wchar_t *path, DWORD flags, FileIdentity *identity, wchar_t *room);
// The errors of a file system or a system that lacks a call: the caller does without it.
Bool Unsupported(DWORD error);
void CloseOld();

// temp_windows.cpp: a call of ntdll's by its name, or null where the system has none.
void (*NtCall(const char *name))();

// attributes_windows.cpp
// Whether the old file has what a new file would not get: written in place.
Bool OnlyInPlace();
// The output's attributes, once the temporary has taken its name (through file, or by
// OutPath where it is INVALID_HANDLE_VALUE).
void Shown(HANDLE file);

// in_place_windows.cpp: the handle under a stream of the C library.
HANDLE HandleOf(std::FILE *stream);

#endif
