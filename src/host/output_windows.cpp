// Windows hosts: the output's primitives (host.h). The temporary is created marked for
// deletion, so that a run killed outright leaves nothing; the mark is cleared only at the
// commit, which renames it through its handle over whatever has the name then, in one
// step. The old output is opened at once with the access its replacement needs, so that
// one held open by another program is found before the input is read. What the system
// returns is judged in decide_windows.cpp.
#define _CRT_RAND_S  // rand_s: numbers nobody can predict
#include <io.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "host.h"
#include "host/decide_windows.h"
#include "windows_host.h"

// The output as HostExamineOutput found it: its path, and the old file opened with the
// access its replacement needs, held until the commit; the temporary while there is one.
static Bool Device = False;  // a device by its reserved name
static wchar_t OutPath[SystemPathSize];
static HANDLE Old = INVALID_HANDLE_VALUE;
static BY_HANDLE_FILE_INFORMATION OldInfo;
static HANDLE Temp = INVALID_HANDLE_VALUE;
static wchar_t TempPath[SystemPathSize];
static Bool Replacing = False;  // the temporary takes an old file's place
static LONGLONG WrittenSize;  // an old file written in place: its length before writing starts

// Not in every SDK's headers: the rename that replaces in one step, and its flags.
const FILE_INFO_BY_HANDLE_CLASS RenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
const DWORD RenameReplace = 0x1, RenamePosix = 0x2;

// The errors of a file system or a system that lacks a call: the caller does without it.
static Bool Unsupported(DWORD error)
{
    return (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
            error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED ||
            error == ERROR_INVALID_LEVEL)
               ? True
               : False;
}

static void CloseOld()
{
    if (Old != INVALID_HANDLE_VALUE)
        CloseHandle(Old);
    Old = INVALID_HANDLE_VALUE;
}

// The old output with this access, everything shared: a program that holds it open without
// sharing what we need makes it "in use". Virus scanners hold a new file for a moment, so
// a sharing violation is tried again for about a second.
static DWORD OpenOld(DWORD access)
{
    for (int tries = 0;; tries++) {
        Old = CreateFileW(OutPath, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD error = Old == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) || tries == 5)
            return error;
        Sleep(200);
    }
}

// What identifies the file open as file; its final path goes to room.
static Bool IdentityOf(HANDLE file, FileIdentity *identity, wchar_t *room)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info))
        return False;
    std::memset(identity, 0, sizeof *identity);
    FILE_ID_INFO id;
    if (GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id)) {
        identity->volume = id.VolumeSerialNumber;
        std::memcpy(identity->id, id.FileId.Identifier, sizeof identity->id);
    } else {  // a system without 128-bit IDs: the 64-bit index
        identity->volume = info.dwVolumeSerialNumber;
        ULONGLONG index = (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        std::memcpy(identity->id, &index, sizeof index);
    }
    identity->size = static_cast<long long>((static_cast<ULONGLONG>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    identity->written = (static_cast<ULONGLONG>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                        info.ftLastWriteTime.dwLowDateTime;
    identity->created = (static_cast<ULONGLONG>(info.ftCreationTime.dwHighDateTime) << 32) |
                        info.ftCreationTime.dwLowDateTime;
    DWORD len = GetFinalPathNameByHandleW(file, room, SystemPathSize, FILE_NAME_NORMALIZED);
    identity->finalPath = (len == 0 || len >= SystemPathSize) ? nullptr : room;
    return True;
}

// Whether path (a directory, with its final separator) is the directory that the file's
// final path names: 1, 0, or -1 where either cannot be opened.
static int SameDirectory(wchar_t *dir, wchar_t *fileDir)
{
    static wchar_t room[2][SystemPathSize];
    FileIdentity a, b;
    Bool known[2] = {False, False};
    wchar_t *paths[2] = {dir, fileDir};
    FileIdentity *ids[2] = {&a, &b};
    for (int i = 0; i < 2; i++) {
        HANDLE handle = CreateFileW(paths[i], FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return -1;
        known[i] = IdentityOf(handle, ids[i], room[i]);
        CloseHandle(handle);
    }
    return (known[0] && known[1]) ? SameFile(a, b) : -1;
}

// The directory part of path, its final separator kept: "\\?\C:\dir\".
static void DirectoryOf(const wchar_t *path, wchar_t *dir)
{
    std::wcscpy(dir, path);
    dir[LastPart(dir) - dir] = L'\0';
}

// Whether the name reaches the file through a link, a junction or a mount point: replacing
// such a name would replace the link, and the file it leads to would keep the old output.
// Decided by what the name is (opened without following it) and, for links that the system
// follows all the same, by the entry that the name finds and the file's own directory;
// never by how the name was spelt, so that a short name, a subst or mapped drive or a
// volume's name is replaced in one step. The file's own name goes to name: its rename
// keeps the case and the long name it has.
static Bool ThroughLink(wchar_t *name)
{
    static wchar_t final[SystemPathSize];
    NameFacts facts {};
    HANDLE link = CreateFileW(OutPath, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                              nullptr);
    if (link != INVALID_HANDLE_VALUE) {
        FILE_ATTRIBUTE_TAG_INFO tag;
        if (GetFileInformationByHandleEx(link, FileAttributeTagInfo, &tag, sizeof tag)) {
            facts.tagKnown = true;
            facts.attributes = tag.FileAttributes;
            facts.tag = tag.ReparseTag;
        }
        CloseHandle(link);
    }
    if (!facts.tagKnown)
        return True;  // unknown: written in place, which is safe whatever it is
    DWORD len = GetFinalPathNameByHandleW(Old, final, SystemPathSize, FILE_NAME_NORMALIZED);
    Bool haveFinal = (len != 0 && len < SystemPathSize) ? True : False;
    facts.finalName = haveFinal ? LastPart(final) : nullptr;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileExW(OutPath, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (find != INVALID_HANDLE_VALUE) {
        facts.entryName = entry.cFileName;  // a directory that may not be listed tells nothing
        FindClose(find);
    }
    facts.sameDirectory = -1;
    if (haveFinal) {
        static wchar_t dir[SystemPathSize], fileDir[SystemPathSize];
        DirectoryOf(OutPath, dir);
        DirectoryOf(final, fileDir);
        facts.sameDirectory = SameDirectory(dir, fileDir);
    }
    Bool through = ReachedThroughLink(facts) ? True : False;
    if (!through)
        std::wcscpy(name, facts.finalName != nullptr ? facts.finalName : LastPart(OutPath));
    return through;
}

// Whether another program holds the old file open to read it, sharing deleting (which
// the examination's own open lets through): where the file system cannot rename over an
// open file, the commit would fail after the conversion. Found by an open that shares
// everything but reading, tried for about a second; the input's own handle is not another
// program's (the output is then refused as the input).
static Bool HeldToRead()
{
    DWORD flags = 0;
    if (GetVolumeInformationByHandleW(Old, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
        RenamesOverOpenFile(flags))
        return False;
    for (int tries = 0;; tries++) {
        HANDLE probe = CreateFileW(OutPath, DELETE, FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe != INVALID_HANDLE_VALUE) {
            CloseHandle(probe);
            return False;
        }
        if (GetLastError() != ERROR_SHARING_VIOLATION)
            return False;  // anything else is for the commit to find
        if (tries == 5)
            break;
        Sleep(200);
    }
    static wchar_t room[2][SystemPathSize];
    FileIdentity a, b;
    return (InputFile != INVALID_HANDLE_VALUE && IdentityOf(InputFile, &a, room[0]) &&
            IdentityOf(Old, &b, room[1]) && SameFile(a, b) != 0)
               ? False
               : True;
}

// NtQueryInformationFile, for the size of a file's extended attributes, which no other
// call gives. Its status block (a status or a pointer, then a count) is not read.
typedef LONG(NTAPI *QueryFileFn)(HANDLE, void *, void *, ULONG, int);

// Whether the old file has what a new file would not get: extended attributes, named
// streams, encryption, compression, a system access-control list. A question the file
// system cannot answer means it has no such thing.
static Bool OnlyInPlace()
{
    ULONG eaSize = 0;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    FARPROC query = ntdll != nullptr ? GetProcAddress(ntdll, "NtQueryInformationFile") : nullptr;
    if (query != nullptr) {
        void *io[2];
        const int fileEaInformation = 7;
        if (reinterpret_cast<QueryFileFn>(reinterpret_cast<void (*)()>(query))(
                Old, &io, &eaSize, sizeof eaSize, fileEaInformation) != 0)
            eaSize = 0;
    }
    int streams = 0;
    static union {
        FILE_STREAM_INFO info;
        Byte bytes[65536];
    } stream;
    if (GetFileInformationByHandleEx(Old, FileStreamInfo, &stream, sizeof stream)) {
        for (const Byte *at = stream.bytes;;) {
            const FILE_STREAM_INFO *one = reinterpret_cast<const FILE_STREAM_INFO *>(at);
            const wchar_t data[] = L"::$DATA";
            if (one->StreamNameLength != sizeof data - sizeof(wchar_t) ||
                std::memcmp(one->StreamName, data, one->StreamNameLength) != 0)
                streams++;
            if (one->NextEntryOffset == 0)
                break;
            at += one->NextEntryOffset;
        }
    } else if (GetLastError() != ERROR_HANDLE_EOF && !Unsupported(GetLastError())) {
        streams = 1;  // more than fit, or unknown: written in place
    }
    // The integrity label with our access; an audit list only where we may read it.
    int sacl = 0;
    static Byte security[65536];
    DWORD len;
    BOOL present = FALSE, defaulted;
    PACL list = nullptr;
    if (GetKernelObjectSecurity(Old, LABEL_SECURITY_INFORMATION, security, sizeof security, &len) &&
        GetSecurityDescriptorSacl(security, &present, &list, &defaulted) && present && list != nullptr)
        sacl += list->AceCount;
    HANDLE audit = CreateFileW(OutPath, ACCESS_SYSTEM_SECURITY | READ_CONTROL,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (audit != INVALID_HANDLE_VALUE) {
        present = FALSE;
        if (GetKernelObjectSecurity(audit, SACL_SECURITY_INFORMATION, security, sizeof security, &len) &&
            GetSecurityDescriptorSacl(security, &present, &list, &defaulted) && present && list != nullptr)
            sacl += list->AceCount;
        CloseHandle(audit);
    }
    return KeptOnlyInPlace(OldInfo.dwFileAttributes, eaSize, streams, sacl) ? True : False;
}

Found HostExamineOutput(const char *name, OldFile *old)
{
    Device = False;
    // As on every host: no name names nothing, and a name that ends in a separator names a
    // directory, never a file that the system would make of it without the separator.
    std::size_t len = std::strlen(name);
    if (len == 0) {
        Why(RsnNoName);
        return FoundRefused;
    }
    if (name[len - 1] == '\\' || name[len - 1] == '/') {
        // Said as the system finds the name: a directory, or the step that fails.
        if (!SystemPath(name, OutPath, RsnWalk, &Device))
            return FoundRefused;
        DWORD attributes = GetFileAttributesW(OutPath);
        if (attributes == INVALID_FILE_ATTRIBUTES)
            WhyError(RsnWalk, static_cast<int>(GetLastError()));
        else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            Why(RsnDirectory);
        else
            WhyError(RsnWalk, ERROR_DIRECTORY);  // a file, named as a directory
        return FoundRefused;
    }
    if (!SystemPath(name, OutPath, RsnWalk, &Device))
        return FoundRefused;
    if (Device)
        return FoundInPlace;
    // NAME::$DATA is the data of the file NAME itself: that file, written where it stands.
    Bool ownData = DropOwnDataStream(OutPath) ? True : False;
    // What the replacement needs: to write it, take its place, and read what it carries.
    DWORD error = OpenOld(GENERIC_WRITE | DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES);
    Bool writeOnly = False;
    if (error == ERROR_ACCESS_DENIED) {
        DWORD attributes = GetFileAttributesW(OutPath);
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0) {
            error = OpenOld(GENERIC_WRITE | FILE_READ_ATTRIBUTES);  // may be written, not replaced
            writeOnly = True;
        }
    }
    if (error == ERROR_FILE_NOT_FOUND) {
        // An alternate data stream is written where it stands, and no temporary can
        // become one: a stream that is not there yet is refused before the analysis.
        if (ownData) {
            Why(RsnNoFileForData);
            return FoundRefused;
        }
        if (StreamName(OutPath)) {
            Why(RsnNewStream);
            return FoundRefused;
        }
        return FoundNothing;
    }
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
        Why(RsnInUse);
        return FoundRefused;
    }
    if (error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
        error == ERROR_BAD_NETPATH || error == ERROR_BAD_NET_NAME) {
        WhyError(RsnWalk, static_cast<int>(error));
        return FoundRefused;
    }
    if (error == ERROR_ACCESS_DENIED) {
        DWORD attributes = GetFileAttributesW(OutPath);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            Why(RsnDirectory);
        else
            Why(RsnNotWritable);
        return FoundRefused;
    }
    if (error != 0) {
        WhyNotOpened(RsnOpenOutput, error, OutPath);
        return FoundRefused;
    }
    if (GetFileType(Old) != FILE_TYPE_DISK)
        return FoundInPlace;  // a device named by a \\.\ name
    if (!GetFileInformationByHandle(Old, &OldInfo)) {
        WhyError(RsnOpenOutput, static_cast<int>(GetLastError()));
        CloseOld();
        return FoundRefused;
    }
    // Refused as the system refuses it to anyone but a backup program; an administrator,
    // or root under wine, could open it to write all the same.
    if ((OldInfo.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        Why(RsnNotWritable);
        CloseOld();
        return FoundRefused;
    }
    old->regular = True;
    old->names = static_cast<long long>(OldInfo.nNumberOfLinks);
    // Written in place: a stream, a file reached through a link, one that keeps what a new
    // file would not have. The rest is replaced under the file's own name.
    static wchar_t ownName[SystemPathSize];
    old->pinned = (writeOnly || ownData || StreamName(OutPath) ||
                   (old->names == 1 && (ThroughLink(ownName) || OnlyInPlace())))
                      ? True
                      : False;
    if (old->pinned || old->names != 1)
        return FoundFile;
    (void)OwnName(OutPath, ownName, SystemPathSize);  // the typed name where it would not fit
    if (HeldToRead()) {
        Why(RsnInUse);
        CloseOld();
        return FoundRefused;
    }
    return FoundFile;
}

// The old file is held open from its examination on: no other file can take its name.
Found HostExamineAgain(OldFile *)
{
    return FoundRefused;
}

// Windows has no shared directories' rules, and a file that may not be written, or not
// replaced, was found when it was opened.
Bool HostMayUseThere()
{
    return True;
}

Bool HostMayWrite()
{
    return True;
}

int HostIsInput(std::FILE *input, int *error)
{
    if (Old == INVALID_HANDLE_VALUE || GetFileType(Old) != FILE_TYPE_DISK)
        return 0;
    HANDLE in = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)));
    if (GetFileType(in) != FILE_TYPE_DISK)
        return 0;  // a device or a pipe is never a file on disk
    static wchar_t room[2][SystemPathSize];
    FileIdentity a, b;
    if (!IdentityOf(in, &a, room[0]) || !IdentityOf(Old, &b, room[1])) {
        *error = static_cast<int>(GetLastError());
        return -1;
    }
    int same = SameFile(a, b);
    if (same < 0)
        *error = ERROR_NOT_SUPPORTED;  // the file system gives nothing that tells
    return same;
}

void HostForgetOutput()
{
    CloseOld();
}

// Marks the temporary for deletion when its last handle closes, or clears the mark.
static DWORD MarkForDeletion(HANDLE file, Bool deleted)
{
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition)
               ? 0
               : GetLastError();
}

// rand_s: bytes nobody can predict, from the system's generator.
int HostUnpredictableBytes(unsigned char *bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; i++) {
        unsigned int value;
        if (rand_s(&value) != 0)
            return ERROR_NOT_SUPPORTED;
        bytes[i] = static_cast<unsigned char>(value);
    }
    return 0;
}

const char *HostNameLetters()
{
    return "abcdefghijklmnopqrstuvwxyz0123456789";  // case-blind names
}

// The full path of name (a temporary's) beside the output.
static DWORD Beside(const char *name, wchar_t *path)
{
    std::wcscpy(path, OutPath);
    wchar_t *end = std::wcsrchr(path, L'\\') + 1;  // a full path has one
    std::size_t len = std::strlen(name);
    if (static_cast<std::size_t>(end - path) + len + 1 > SystemPathSize)
        return ERROR_FILENAME_EXCED_RANGE;
    for (std::size_t i = 0; i <= len; i++)
        end[i] = static_cast<wchar_t>(static_cast<unsigned char>(name[i]));
    return 0;
}

// The temporary under name, then its mark.
static DWORD MakeMarkedTemporary(const char *name)
{
    DWORD error = Beside(name, TempPath);
    if (error != 0)
        return error;
    Temp = CreateFileW(TempPath, GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC,
                       FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (Temp == INVALID_HANDLE_VALUE)
        return GetLastError();
    error = MarkForDeletion(Temp, True);
    if (error != 0) {
        CloseHandle(Temp);
        DeleteFileW(TempPath);
        Temp = INVALID_HANDLE_VALUE;
    }
    return error;
}

// What the replacement carries of the old file: its access-control list, its attributes
// (hidden, system, not indexed; archive, as any file written is: OutputAttributes) and its
// time of creation. Its owner is the user who runs us, as for any new file. False when the list
// cannot be carried: the old file is then written in place, and keeps all it had.
static Bool CarryAttributes(Bool replacing)
{
    FILE_BASIC_INFO basic;
    std::memset(&basic, 0, sizeof basic);  // times of 0 are left as they are
    // Hidden until it has taken the name (Shown): one that a kill leaves stays out of sight.
    basic.FileAttributes = TempAttributes(OldInfo.dwFileAttributes, replacing);
    if (replacing) {
        // Set only where it differs: a list both inherit from the directory stays inherited.
        static Byte security[65536], fresh[65536];
        DWORD oldLen, freshLen;
        if (!GetKernelObjectSecurity(Old, DACL_SECURITY_INFORMATION, security, sizeof security,
                                     &oldLen) ||
            !GetKernelObjectSecurity(Temp, DACL_SECURITY_INFORMATION, fresh, sizeof fresh,
                                     &freshLen))
            return False;
        oldLen = GetSecurityDescriptorLength(security);
        freshLen = GetSecurityDescriptorLength(fresh);
        if ((oldLen != freshLen || std::memcmp(security, fresh, oldLen) != 0) &&
            !SetKernelObjectSecurity(Temp, DACL_SECURITY_INFORMATION, security) &&
            !Unsupported(GetLastError()))
            return False;
        basic.CreationTime.LowPart = OldInfo.ftCreationTime.dwLowDateTime;
        basic.CreationTime.HighPart = static_cast<LONG>(OldInfo.ftCreationTime.dwHighDateTime);
    }
    return SetFileInformationByHandle(Temp, FileBasicInfo, &basic, sizeof basic) ? True : False;
}

// The temporary, marked for deletion from the start. Ctrl-C waits for the mark, as
// interruptions are held; only a kill between its creation and the mark, one system call
// later, can leave it behind.
int HostMakeTemp(const char *name, Bool replacing)
{
    Replacing = replacing;
    return static_cast<int>(MakeMarkedTemporary(name));
}

Bool HostNameTaken(int error)
{
    return error == ERROR_FILE_EXISTS ? True : False;
}

Bool HostNoNewFileThere(int error)
{
    return error == ERROR_ACCESS_DENIED ? True : False;
}

// Any failure to carry what the old file has writes it in place instead.
Carried HostCarryOver(Bool replacing)
{
    if (CarryAttributes(replacing))
        return CarriedAll;
    if (replacing)
        return CarriedNot;
    WhyError(RsnMakeTemp, static_cast<int>(GetLastError()));
    return CarriedFailed;
}

static std::FILE *TempStream = nullptr;  // Temp's, once the policy writes to it

std::FILE *HostTempStream()
{
    TempStream = StreamOf(Temp, False, RsnOpenOutput);  // on failure, its close deletes it
    return TempStream;
}

void HostDropTemp()
{
    if (TempStream != nullptr)
        (void)std::fclose(TempStream);  // a temporary goes as its handle closes
    else if (Temp != INVALID_HANDLE_VALUE)
        CloseHandle(Temp);
    TempStream = nullptr;
    Temp = INVALID_HANDLE_VALUE;
    HostForgetOnInterruption();
}

std::FILE *HostOpenInPlace()
{
    if (Device) {
        HANDLE device = CreateFileW(OutPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (device == INVALID_HANDLE_VALUE) {
            WhyError(RsnOpenOutput, static_cast<int>(GetLastError()));
            return nullptr;
        }
        return StreamOf(device, False, RsnOpenOutput);
    }
    // Opened as it is: it loses its bytes only when writing starts.
    HANDLE file = Old;
    Old = INVALID_HANDLE_VALUE;
    return StreamOf(file, False, RsnOpenOutput);
}

// The free space where the file system takes no reservation (wine's, for one).
static DWORD CheckFreeSpace(LONGLONG needed)
{
    static wchar_t dir[SystemPathSize];
    std::wcscpy(dir, OutPath);
    wchar_t *last = std::wcsrchr(dir, L'\\');
    if (last != nullptr)
        last[1] = L'\0';
    ULARGE_INTEGER free;
    if (!GetDiskFreeSpaceExW(dir, &free, nullptr, nullptr))
        return 0;  // unknown: the writes will tell
    return free.QuadPart < static_cast<ULONGLONG>(needed) ? ERROR_DISK_FULL : 0;
}

HANDLE HandleOf(std::FILE *stream)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

int HostTryLock(std::FILE *output)
{
    HANDLE handle = HandleOf(output);
    if (GetFileType(handle) != FILE_TYPE_DISK)
        return 0;
    // The whole file, and all past its end: other handles may neither read nor write it
    // while this run writes. A file system without locks goes on without.
    OVERLAPPED from {};
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                   &from))
        return 0;
    DWORD error = GetLastError();
    return (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) ? static_cast<int>(error) : 0;
}

void HostPause(int milliseconds)
{
    Sleep(static_cast<DWORD>(milliseconds));
}

int HostLookAtOpen(std::FILE *output, OutputNow *now)
{
    HANDLE handle = HandleOf(output);
    now->regular = GetFileType(handle) == FILE_TYPE_DISK ? True : False;
    if (!now->regular)
        return 0;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size))
        return static_cast<int>(GetLastError());
    now->size = WrittenSize = size.QuadPart;
    // A file below its length in storage is cut by an allocation below it: a file is
    // reserved only where it is shorter than the new one.
    now->allocated = size.QuadPart;
    return 0;
}

Bool HostTimesRestorable()
{
    return True;  // nothing moves them: there is nothing to put back
}

int HostSizeLimit(long long)
{
    return 0;
}

int HostRoomFor(std::FILE *, long long length)
{
    return static_cast<int>(CheckFreeSpace(length - WrittenSize));
}

int HostReserve(std::FILE *output, long long length)
{
    FILE_ALLOCATION_INFO room;
    room.AllocationSize.QuadPart = length;
    DWORD error = SetFileInformationByHandle(HandleOf(output), FileAllocationInfo, &room, sizeof room)
                      ? 0
                      : GetLastError();
    if (error != 0 && Unsupported(error))
        error = CheckFreeSpace(length - WrittenSize);
    return static_cast<int>(error);
}

static DWORD CutAt(HANDLE file, LARGE_INTEGER length)
{
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile = length;
    return SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) ? 0 : GetLastError();
}

int HostCut(std::FILE *output, long long length)
{
    LARGE_INTEGER at;
    at.QuadPart = length;
    return static_cast<int>(CutAt(HandleOf(output), at));
}

// A file written in place whose writing failed keeps what was written and nothing after.
void HostCutToWritten(std::FILE *output)
{
    HANDLE written = HandleOf(output);
    LARGE_INTEGER here, zero;
    zero.QuadPart = 0;
    if (SetFilePointerEx(written, zero, &here, FILE_CURRENT))
        (void)CutAt(written, here);
}

void HostPutTimesBack(std::FILE *) {}

void HostGiveSetIdBitsBack(std::FILE *) {}

// The rename through the handle, as an NT path ("\??\C:\dir\out"), which that call takes.
static DWORD RenameTo(HANDLE file, DWORD flags, FILE_INFO_BY_HANDLE_CLASS kind)
{
    static union {
        FILE_RENAME_INFO info;
        Byte bytes[sizeof(FILE_RENAME_INFO) + 2 * SystemPathSize];
    } rename;
    std::memset(&rename.info, 0, sizeof rename.info);
    DWORD len = static_cast<DWORD>(std::wcslen(OutPath));
    DWORD *flagWord = reinterpret_cast<DWORD *>(&rename.info);  // ReplaceIfExists, or Flags
    *flagWord = flags;
    rename.info.RootDirectory = nullptr;
    rename.info.FileNameLength = len * sizeof(wchar_t);
    std::memcpy(rename.info.FileName, OutPath, (len + 1) * sizeof(wchar_t));
    if (std::wcsncmp(OutPath, L"\\\\?\\", 4) == 0 || std::wcsncmp(OutPath, L"\\\\.\\", 4) == 0) {
        rename.info.FileName[1] = L'?';  // "\\?\" and "\\.\" are "\??\" to the system
        rename.info.FileName[2] = L'?';
    }
    return SetFileInformationByHandle(file, kind, &rename.info,
                                      sizeof rename.info + len * sizeof(wchar_t))
               ? 0
               : GetLastError();
}

// ReplaceFileW, where the file system renames nothing through a handle; a plain move
// where nothing has the name. The old file goes to a backup name first, so that each
// documented failure leaves a file at the output's name: 1175
// (ERROR_UNABLE_TO_REMOVE_REPLACED) and 1176 (..._MOVE_REPLACEMENT) change nothing; after
// 1177 (..._MOVE_REPLACEMENT_2) the old file has the backup name, and the new one is moved
// to the output's name, or failing that the old one back.
static DWORD ReplaceByName()
{
    if (GetFileAttributesW(OutPath) == INVALID_FILE_ATTRIBUTES &&
        GetLastError() == ERROR_FILE_NOT_FOUND)
        return MoveFileExW(TempPath, OutPath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                   ? 0
                   : GetLastError();
    static wchar_t backup[SystemPathSize];
    char backupName[TempNameSize];
    DWORD fresh = static_cast<DWORD>(FreshTempName(backupName));
    if (fresh == 0)
        fresh = Beside(backupName, backup);
    if (fresh != 0)
        return fresh;
    if (ReplaceFileW(OutPath, TempPath, backup, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                     nullptr)) {
        DeleteFileW(backup);
        return 0;
    }
    DWORD error = GetLastError();
    if (GetFileAttributesW(OutPath) == INVALID_FILE_ATTRIBUTES &&
        GetFileAttributesW(backup) != INVALID_FILE_ATTRIBUTES) {
        if (MoveFileExW(TempPath, OutPath, MOVEFILE_WRITE_THROUGH)) {
            DeleteFileW(backup);
            return 0;
        }
        MoveFileExW(backup, OutPath, MOVEFILE_WRITE_THROUGH);
    }
    return error;
}

// A rename through the handle. It fails over a file that another program holds open: as
// another conversion into the same output does for the moment of its own conversion, or
// an indexer or a sync client for a moment; it is tried again for up to two seconds.
static DWORD RenameWaiting(DWORD flags, FILE_INFO_BY_HANDLE_CLASS kind)
{
    DWORD error = RenameTo(Temp, flags, kind);
    for (int tries = 0; tries < 40 && HeldByAnother(error); tries++) {
        Sleep(50);
        error = RenameTo(Temp, flags, kind);
    }
    return error;
}

// The output's attributes, once the temporary has taken its name: no longer hidden, unless
// the old file was. A failure costs nothing but the attribute.
static void Shown(HANDLE file)
{
    FILE_BASIC_INFO basic;
    std::memset(&basic, 0, sizeof basic);
    basic.FileAttributes = OutputAttributes(OldInfo.dwFileAttributes, Replacing);
    if (file != INVALID_HANDLE_VALUE)
        (void)SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
    else
        (void)SetFileAttributesW(OutPath, basic.FileAttributes);
}

// The temporary takes the output's name through its handle, in one step that replaces
// whatever has the name now (an old file, or another conversion's new one, as POSIX's
// rename does): with POSIX semantics where the file system has them (the old file may then
// be open to read elsewhere), or else the plain rename, which replaces in one step too
// where nothing has the old file open. ReplaceFileW, two renames inside, only where
// neither can be done through a handle. The handle is closed here in every case.
static DWORD Commit(std::FILE *output)
{
    DWORD error = MarkForDeletion(Temp, False);
    if (error != 0)
        return error;
    error = RenameWaiting(RenameReplace | RenamePosix, RenameInfoEx);
    if (error != 0 && Unsupported(error))
        error = RenameWaiting(TRUE, FileRenameInfo);
    if (error != 0 && Unsupported(error)) {
        (void)std::fclose(output);  // ReplaceFileW opens it by name
        Temp = INVALID_HANDLE_VALUE;
        error = ReplaceByName();
        if (error != 0)
            DeleteFileW(TempPath);
        else
            Shown(INVALID_HANDLE_VALUE);
        return error;
    }
    if (error != 0)
        MarkForDeletion(Temp, True);
    else
        Shown(Temp);
    (void)std::fclose(output);  // written and flushed: a close has nothing left to fail
    Temp = INVALID_HANDLE_VALUE;
    return error;
}

Bool HostFinishTemp()
{
    if (std::fflush(TempStream) != 0) {
        WhyError(RsnWrite, HostLastError());
        return False;
    }
    if (!FlushFileBuffers(Temp)) {
        WhyError(RsnFlush, static_cast<int>(GetLastError()));
        return False;
    }
    return True;
}

int HostCommit()
{
    CloseOld();  // a rename without POSIX semantics fails over a file that is open
    DWORD error = Commit(TempStream);
    TempStream = nullptr;  // closed either way
    return static_cast<int>(error);
}
