// The Windows host's decisions, from the values the system returns (decide_windows.h).
// Plain code over those values, built on every host for the tests.
#include "host/decide_windows.h"

#include <cstring>
#include <cwchar>
#include <cwctype>

bool LinkTag(std::uint32_t attributes, std::uint32_t tag)
{
    const std::uint32_t nameSurrogate = 0x20000000;
    return (attributes & WinAttrReparsePoint) != 0 &&
           (tag == WinTagSymlink || tag == WinTagMountPoint || (tag & nameSurrogate) != 0);
}

// Names compared as the system compares them: case ignored.
static bool SameName(const wchar_t *a, const wchar_t *b)
{
    for (; *a != L'\0' && *b != L'\0'; a++, b++)
        if (std::towupper(static_cast<std::wint_t>(*a)) != std::towupper(static_cast<std::wint_t>(*b)))
            return false;
    return *a == *b;
}

static bool ZeroId(const unsigned char *id)
{
    for (int i = 0; i < 16; i++)
        if (id[i] != 0)
            return false;
    return true;
}

int SameFile(const FileIdentity &a, const FileIdentity &b)
{
    if (a.volume != b.volume)
        return 0;
    if (!ZeroId(a.id) && !ZeroId(b.id))
        return std::memcmp(a.id, b.id, sizeof a.id) == 0 ? 1 : 0;
    // No ID (SSHFS, a redirected drive of a remote desktop): one file open twice has one
    // length and one set of time stamps, and, but for hard links, one final path.
    if (a.size != b.size || a.written != b.written || a.created != b.created)
        return 0;
    if (a.finalPath != nullptr && b.finalPath != nullptr && SameName(a.finalPath, b.finalPath))
        return 1;
    return -1;
}

int SameDirectory(const FileIdentity &a, const FileIdentity &b)
{
    FileIdentity x = a, y = b;
    x.written = y.written = 0;
    return SameFile(x, y);
}

bool ReachedThroughLink(const NameFacts &facts)
{
    if (facts.tagKnown && LinkTag(facts.attributes, facts.tag))
        return true;
    // A link that the system follows even when asked not to (wine's, an NFS client's):
    // the entry the name finds is not the file's own, or stands in another directory.
    if (facts.entryName != nullptr && facts.finalName != nullptr &&
        !SameName(facts.entryName, facts.finalName))
        return true;
    return facts.sameDirectory == 0;
}

const wchar_t *LastPart(const wchar_t *path)
{
    const wchar_t *last = path;
    for (const wchar_t *p = path; *p != L'\0'; p++)
        if (*p == L'\\' || *p == L'/')
            last = p + 1;
    return last;
}

bool OwnName(wchar_t *path, const wchar_t *finalName, std::size_t size)
{
    std::size_t dir = static_cast<std::size_t>(LastPart(path) - path);
    if (dir + std::wcslen(finalName) >= size)
        return false;
    std::wcscpy(path + dir, finalName);
    return true;
}

bool DevicePath(const wchar_t *full)
{
    return std::wcsncmp(full, L"\\\\.\\", 4) == 0;
}

bool NetworkPath(const wchar_t *full)
{
    return std::wcsncmp(full, L"\\\\", 2) == 0 && !DevicePath(full) && std::wcsncmp(full, L"\\\\?\\", 4) != 0;
}

bool StreamName(const wchar_t *path)
{
    const wchar_t *last = LastPart(path);
    const wchar_t *colon = std::wcschr(last, L':');
    if (colon == nullptr)
        return false;
    // "\\?\C:" is a drive, not a stream.
    bool drive = last - path == 4 && colon == last + 1 && colon[1] == L'\0';
    return !drive;
}

bool DropOwnDataStream(wchar_t *path)
{
    wchar_t *last = const_cast<wchar_t *>(LastPart(path));
    wchar_t *colon = std::wcschr(last, L':');
    if (colon == nullptr || colon == last || colon[1] != L':')
        return false;
    const wchar_t *type = colon + 2;
    const wchar_t data[] = L"$DATA";
    for (int i = 0; i < 6; i++)
        if (static_cast<wchar_t>(std::towupper(static_cast<wint_t>(type[i]))) != data[i])
            return false;
    *colon = L'\0';
    return true;
}

bool KeptOnlyInPlace(std::uint32_t attributes, std::uint32_t eaSize, int namedStreams, int saclEntries)
{
    const std::uint32_t lost = WinAttrEncrypted | WinAttrCompressed | WinAttrIntegrityStream;
    return (attributes & lost) != 0 || eaSize != 0 || namedStreams != 0 || saclEntries != 0;
}

int AuditEntries(bool privileged, bool read, int entries, std::uint32_t volumeFlags)
{
    if (!privileged)
        return 0;
    if (read)
        return entries;
    return (volumeFlags & WinVolumePersistentAcls) != 0 ? 1 : 0;
}

bool DeviceAsRead(const wchar_t *typed, const wchar_t *full)
{
    if (DevicePath(full))
        return true;
    return SameName(typed, L"CONIN$") || SameName(typed, L"CONOUT$");
}

bool RenamesOverOpenFile(std::uint32_t volumeFlags)
{
    return (volumeFlags & WinVolumePosixRename) != 0;
}

bool HeldByAnother(std::uint32_t error)
{
    return error == WinAccessDenied || error == WinSharingViolation || error == WinLockViolation;
}

bool NeverReplaced(std::uint32_t attributes)
{
    return (attributes & (WinAttrDirectory | WinAttrReadOnly)) != 0;
}

std::uint32_t OutputAttributes(std::uint32_t oldAttributes, bool replacing)
{
    std::uint32_t kept = replacing ? oldAttributes & (WinAttrHidden | WinAttrSystem | WinAttrNotIndexed) : 0;
    return WinAttrArchive | kept;
}

std::uint32_t TempAttributes(std::uint32_t oldAttributes, bool replacing)
{
    return OutputAttributes(oldAttributes, replacing) | WinAttrHidden;
}
