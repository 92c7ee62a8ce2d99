// Windows hosts: examining the output's name (host.h). The old output is opened at once
// with the access its replacement needs, so that one held open by another program is found
// before the input is read, and held until the commit. What the system returns is judged in
// decide_windows.cpp.
#include <io.h>

#include <cstring>
#include <cwchar>

#include "host.h"
#include "host/decide_windows.h"
#include "windows_host.h"

// The output's state (windows_host.h).
Bool Device = False;  // a device by its reserved name
wchar_t OutPath[SystemPathSize];
HANDLE Old = INVALID_HANDLE_VALUE;
BY_HANDLE_FILE_INFORMATION OldInfo;
HANDLE Temp = INVALID_HANDLE_VALUE;
wchar_t TempPath[SystemPathSize];
Bool Replacing = False;  // the temporary takes an old file's place

// The errors of a file system or a system that lacks a call: the caller does without it.
Bool Unsupported(DWORD error)
{
    return (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
            error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED ||
            error == ERROR_INVALID_LEVEL)
               ? True
               : False;
}

void CloseOld()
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
Bool IdentityOf(HANDLE file, FileIdentity *identity, wchar_t *room)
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

// The directory that holds the output, opened by its path once during the examination and
// held until HostForgetOutput: the temporary is made and renamed relative to it, so that a
// directory swapped on the way afterwards steers nothing. DirError: why it is not open.
HANDLE Dir = INVALID_HANDLE_VALUE;
DWORD DirError = ERROR_PATH_NOT_FOUND;
static FileIdentity DirIdentity;
static Bool DirKnown = False;

static void CloseDir()
{
    if (Dir != INVALID_HANDLE_VALUE)
        CloseHandle(Dir);
    Dir = INVALID_HANDLE_VALUE;
    DirError = ERROR_PATH_NOT_FOUND;
    DirKnown = False;
}

Bool IdentityAt(const wchar_t *path, DWORD flags, FileIdentity *identity, wchar_t *room)
{
    HANDLE handle = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return False;
    Bool known = IdentityOf(handle, identity, room);
    CloseHandle(handle);
    return known;
}

// Whether the directory held is the one that the file's final path names (fileDir, with
// its final separator): 1, 0, or -1 where either cannot be told.
static int InHeldDirectory(const wchar_t *fileDir)
{
    static wchar_t room[SystemPathSize];
    FileIdentity other;
    if (!DirKnown || !IdentityAt(fileDir, 0, &other, room))
        return -1;
    return SameDirectory(DirIdentity, other);
}

// The directory part of path, its final separator kept: "\\?\C:\dir\".
static void DirectoryOf(const wchar_t *path, wchar_t *dir)
{
    std::wcscpy(dir, path);
    dir[LastPart(dir) - dir] = L'\0';
}

// The directory that holds the output, held (Dir), and its identity. One that cannot be
// opened refuses nothing here: the temporary, which needs it, fails with its reason.
static void OpenDirectory()
{
    static wchar_t dir[SystemPathSize];
    CloseDir();
    DirectoryOf(OutPath, dir);
    // What a name looked up relative to it needs; less where a directory denies listing.
    const DWORD access[] = {FILE_TRAVERSE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                            FILE_READ_ATTRIBUTES | SYNCHRONIZE};
    for (DWORD wanted : access) {
        Dir = CreateFileW(dir, wanted, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        DirError = Dir == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (DirError != ERROR_ACCESS_DENIED)
            break;
    }
    if (Dir != INVALID_HANDLE_VALUE) {
        static wchar_t room[SystemPathSize];
        DirKnown = IdentityOf(Dir, &DirIdentity, room);
    }
}

int HeldDirectoryStillThere()
{
    static wchar_t dir[SystemPathSize], room[SystemPathSize];
    FileIdentity now;
    DirectoryOf(OutPath, dir);
    if (!DirKnown || !IdentityAt(dir, 0, &now, room))
        return -1;
    return SameDirectory(DirIdentity, now);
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
        static wchar_t fileDir[SystemPathSize];
        DirectoryOf(final, fileDir);
        facts.sameDirectory = InHeldDirectory(fileDir);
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

// The name as given, for HostExamineAgain.
static char Examined[NameSize];

Found HostExamineOutput(const char *name, OldFile *old)
{
    Device = False;
    if (name != Examined && std::strlen(name) < sizeof Examined)
        std::strcpy(Examined, name);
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
    OpenDirectory();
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

// The old file lost its name between its opening and its examination, as when another
// conversion's new file takes it: the name is examined once more, from the start.
Found HostExamineAgain(OldFile *old)
{
    CloseOld();
    CloseDir();
    *old = OldFile {};
    return HostExamineOutput(Examined, old);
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
    CloseDir();
}
