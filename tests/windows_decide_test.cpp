// The Windows host's decisions (src/host/decide_windows.cpp), given the values Windows
// returns where wine cannot show them: reparse tags, final paths, file IDs of zero, named
// streams, encryption, volumes with and without POSIX renames.
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "host/decide_windows.h"

TEST(WindowsDecisions, ReachedThroughLinkByWhatTheNameIs)
{
    const std::uint32_t plain = WinAttrArchive, reparse = WinAttrArchive | WinAttrReparsePoint;
    struct Case {
        const char *name;
        NameFacts facts;
        bool link;
    } cases[] = {
        {"a symbolic link", {true, reparse, WinTagSymlink, L"out", L"target", 1}, true},
        {"a symbolic link whose target has its name elsewhere",
         {true, reparse, WinTagSymlink, L"out", L"out", 1}, true},
        {"a junction or mount point", {true, reparse, WinTagMountPoint, L"out", L"out", 1}, true},
        {"a link of WSL (a name surrogate)", {true, reparse, 0xA000001D, L"out", L"out", 1}, true},
        {"a cloud placeholder is the file itself", {true, reparse, 0x9000601A, L"out", L"out", 1}, false},
        {"a deduplicated file is the file itself", {true, reparse, 0x80000013, L"out", L"out", 1}, false},
        {"a tag without the reparse attribute", {true, plain, WinTagSymlink, L"out", L"out", 1}, false},
        {"a short name finds the long one",
         {true, plain, 0, L"longoutputname.zorm", L"longoutputname.zorm", 1}, false},
        {"the name typed in another case", {true, plain, 0, L"out", L"OUT", 1}, false},
        {"a mapped drive or subst: the same entry, the same directory",
         {true, plain, 0, L"x.zorm", L"x.zorm", 1}, false},
        {"an SMB parent that cannot be listed", {true, plain, 0, nullptr, L"x.zorm", -1}, false},
        {"a link that the system followed (wine): another entry", {true, plain, 0, L"out", L"target", 1}, true},
        {"a followed link to the same name in another directory",
         {true, plain, 0, L"out", L"out", 0}, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ReachedThroughLink(c.facts), c.link) << c.name;
}

TEST(WindowsDecisions, SameFileByVolumeAndId)
{
    auto id = [](const char *bytes, const wchar_t *path, long long size, std::uint64_t volume = 7) {
        FileIdentity f {};
        f.volume = volume;
        std::memcpy(f.id, bytes, 16);
        f.finalPath = path;
        f.size = size;
        f.written = 100;
        f.created = 50;
        return f;
    };
    const char zero[16] = {}, one[16] = {1}, two[16] = {2};
    // ReFS: IDs that differ only above their low 64 bits are two files.
    const char refsA[16] = {5, 0, 0, 0, 0, 0, 0, 0, 1}, refsB[16] = {5, 0, 0, 0, 0, 0, 0, 0, 2};
    struct Case {
        const char *name;
        FileIdentity a, b;
        int same;
    } cases[] = {
        {"one ID", id(one, L"\\\\?\\C:\\a", 10), id(one, L"\\\\?\\C:\\b", 10), 1},
        {"two IDs", id(one, L"\\\\?\\C:\\a", 10), id(two, L"\\\\?\\C:\\a", 10), 0},
        {"one ID on two volumes", id(one, L"\\\\?\\C:\\a", 10), id(one, L"\\\\?\\D:\\a", 10, 8), 0},
        {"128-bit IDs", id(refsA, nullptr, 10), id(refsB, nullptr, 10), 0},
        {"no ID: one final path, in any case", id(zero, L"\\\\?\\UNC\\srv\\s\\a", 10),
         id(zero, L"\\\\?\\UNC\\SRV\\s\\A", 10), 1},
        {"no ID: two lengths", id(zero, L"\\\\?\\UNC\\srv\\s\\a", 10), id(zero, L"\\\\?\\UNC\\srv\\s\\b", 11), 0},
        {"no ID: two final paths, all else alike", id(zero, L"\\\\?\\UNC\\srv\\s\\a", 10),
         id(zero, L"\\\\?\\UNC\\srv\\s\\b", 10), -1},
        {"no ID and no final path", id(zero, nullptr, 10), id(zero, nullptr, 10), -1},
        {"an ID beside none", id(one, L"\\\\?\\C:\\a", 10), id(zero, L"\\\\?\\C:\\a", 10), 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SameFile(c.a, c.b), c.same) << c.name;
    FileIdentity a = id(zero, L"\\\\?\\UNC\\srv\\s\\a", 10), b = a;
    b.written = 101;
    EXPECT_EQ(SameFile(a, b), 0) << "no ID: two times of writing";
    // A directory's time of writing moves as the temporary is made in it: on a volume
    // without IDs, the directory held is still told by its final path.
    FileIdentity held = id(zero, L"\\\\?\\UNC\\srv\\s\\dir", 0), now = held;
    now.written = 200;
    EXPECT_EQ(SameDirectory(held, now), 1) << "no ID: a file made in the directory";
    now.finalPath = L"\\\\?\\UNC\\srv\\s\\theirs";
    EXPECT_EQ(SameDirectory(held, now), -1) << "no ID: another final path";
    now.created = 51;
    EXPECT_EQ(SameDirectory(held, now), 0) << "no ID: another time of creation";
}

// A replacement takes the old file's own name: its case, its long name.
TEST(WindowsDecisions, ReplacementKeepsTheFilesOwnName)
{
    struct Case {
        const wchar_t *typed, *finalName, *taken;
    } cases[] = {
        {L"\\\\?\\C:\\dir\\OUT", L"out", L"\\\\?\\C:\\dir\\out"},
        {L"\\\\?\\C:\\dir\\LONGOU~1.ZOR", L"longoutputname.zorm", L"\\\\?\\C:\\dir\\longoutputname.zorm"},
        {L"\\\\?\\UNC\\server\\share\\x", L"x", L"\\\\?\\UNC\\server\\share\\x"},
    };
    for (const Case &c : cases) {
        wchar_t path[64];
        std::wcscpy(path, c.typed);
        EXPECT_TRUE(OwnName(path, c.finalName, 64));
        EXPECT_EQ(std::wstring(path), std::wstring(c.taken));
    }
    wchar_t path[20] = L"\\\\?\\C:\\d\\OUT";
    EXPECT_FALSE(OwnName(path, L"a-name-far-too-long-for-it", 20));
    EXPECT_EQ(std::wstring(path), L"\\\\?\\C:\\d\\OUT");
}

// What GetFullPathNameW returns: a device, a network name.
TEST(WindowsDecisions, DeviceAndNetworkPaths)
{
    EXPECT_TRUE(DevicePath(L"\\\\.\\NUL"));
    EXPECT_TRUE(DevicePath(L"\\\\.\\CONOUT$"));
    EXPECT_FALSE(DevicePath(L"\\\\server\\share\\out"));
    EXPECT_TRUE(NetworkPath(L"\\\\server\\share\\out"));
    EXPECT_FALSE(NetworkPath(L"\\\\.\\nul"));
    EXPECT_FALSE(NetworkPath(L"\\\\?\\C:\\out"));
    EXPECT_FALSE(NetworkPath(L"C:\\out"));
}

// Devices as the running Windows reads the name: by the full path that GetFullPathNameW
// returns, as Windows 10 (and wine) and Windows 11 document it. Windows 11 makes a device
// only of the bare name; a directory or an extension makes it a file.
TEST(WindowsDecisions, DevicesAsTheRunningWindowsReadsThem)
{
    struct Case {
        const wchar_t *typed, *windows10, *windows11;
        bool device10, device11;
    } cases[] = {
        {L"nul", L"\\\\.\\nul", L"\\\\.\\nul", true, true},
        {L"NUL.zorm", L"\\\\.\\NUL", L"C:\\work\\NUL.zorm", true, false},
        {L"out\\nul", L"\\\\.\\nul", L"C:\\work\\out\\nul", true, false},
        {L"build\\com1.zorm", L"\\\\.\\com1", L"C:\\work\\build\\com1.zorm", true, false},
        {L"con.txt", L"\\\\.\\con", L"C:\\work\\con.txt", true, false},
        {L"COM1", L"\\\\.\\COM1", L"\\\\.\\COM1", true, true},
        {L"CONOUT$", L"C:\\work\\CONOUT$", L"\\\\.\\CONOUT$", true, true},
        {L"conin$", L"C:\\work\\conin$", L"C:\\work\\conin$", true, true},
        {L"out\\CONOUT$", L"C:\\work\\out\\CONOUT$", L"C:\\work\\out\\CONOUT$", false, false},
        {L"out.zorm", L"C:\\work\\out.zorm", L"C:\\work\\out.zorm", false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(DeviceAsRead(c.typed, c.windows10), c.device10) << std::wstring(c.typed).size();
        EXPECT_EQ(DeviceAsRead(c.typed, c.windows11), c.device11) << std::wstring(c.typed).size();
    }
}

TEST(WindowsDecisions, StreamsAndWhatANewFileWouldLose)
{
    EXPECT_TRUE(StreamName(L"\\\\?\\C:\\dir\\out.zorm:notes"));
    EXPECT_TRUE(StreamName(L"\\\\?\\C:\\dir\\out.zorm:notes:$DATA"));
    EXPECT_FALSE(StreamName(L"\\\\?\\C:\\dir\\out.zorm"));
    EXPECT_FALSE(StreamName(L"\\\\?\\C:"));
    EXPECT_FALSE(StreamName(L"\\\\?\\C:\\dir:x\\out"));
    EXPECT_FALSE(StreamName(L"\\\\?\\UNC\\server\\share\\out"));

    // NAME::$DATA, in any case, is the file NAME; a named stream, or a colon in a directory's
    // name, is not.
    struct Own {
        const wchar_t *path, *left;
        bool dropped;
    } own[] = {
        {L"\\\\?\\C:\\dir\\out.zorm::$DATA", L"\\\\?\\C:\\dir\\out.zorm", true},
        {L"\\\\?\\C:\\dir\\out::$data", L"\\\\?\\C:\\dir\\out", true},
        {L"\\\\?\\C:\\dir\\out.zorm:notes:$DATA", L"\\\\?\\C:\\dir\\out.zorm:notes:$DATA", false},
        {L"\\\\?\\C:\\dir\\out.zorm::$DATAX", L"\\\\?\\C:\\dir\\out.zorm::$DATAX", false},
        {L"\\\\?\\C:\\dir\\out.zorm::$DAT", L"\\\\?\\C:\\dir\\out.zorm::$DAT", false},
        {L"\\\\?\\C:\\dir\\::$DATA", L"\\\\?\\C:\\dir\\::$DATA", false},
        {L"\\\\?\\C:\\d::$DATA\\out", L"\\\\?\\C:\\d::$DATA\\out", false},
        {L"\\\\?\\C:", L"\\\\?\\C:", false},
    };
    for (const Own &o : own) {
        wchar_t path[64];
        std::wcscpy(path, o.path);
        EXPECT_EQ(DropOwnDataStream(path), o.dropped) << o.dropped;
        EXPECT_EQ(std::wstring(path), std::wstring(o.left));
    }

    struct Case {
        const char *name;
        std::uint32_t attributes, eaSize;
        int streams, sacl;
        bool inPlace;
    } cases[] = {
        {"a plain file", WinAttrArchive, 0, 0, 0, false},
        {"hidden and system, carried", WinAttrHidden | WinAttrSystem, 0, 0, 0, false},
        {"a cloud placeholder, replaced", WinAttrReparsePoint, 0, 0, 0, false},
        {"alternate data streams (Zone.Identifier)", WinAttrArchive, 0, 1, 0, true},
        {"extended attributes (WSL's $LX*)", WinAttrArchive, 64, 0, 0, true},
        {"encrypted", WinAttrArchive | WinAttrEncrypted, 0, 0, 0, true},
        {"compressed", WinAttrCompressed, 0, 0, 0, true},
        {"an integrity stream", WinAttrIntegrityStream, 0, 0, 0, true},
        {"an audit list or an integrity label", WinAttrArchive, 0, 0, 1, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KeptOnlyInPlace(c.attributes, c.eaSize, c.streams, c.sacl), c.inPlace) << c.name;
}

// The audit list: read with SeSecurityPrivilege, as an administrator's token holds it; a
// token without it (a user's) cannot see one, and replaces the old output unless its
// integrity label, which READ_CONTROL reads, is there. Only a token that holds the
// privilege and still cannot read the list assumes one, where the volume keeps any
// (FAT's flags lack FILE_PERSISTENT_ACLS).
TEST(WindowsDecisions, AuditListSeenOrAssumed)
{
    const std::uint32_t ntfs = 0x3E706FF, fat = 0x20206;  // as GetVolumeInformationW gives them
    struct Case {
        const char *name;
        bool privileged, read;
        int entries, label;
        std::uint32_t volume;
        bool inPlace;
    } cases[] = {
        {"with the privilege, no audit list, no label: replaced", true, true, 0, 0, ntfs, false},
        {"with the privilege, an audit list: in place", true, true, 2, 0, ntfs, true},
        {"with the privilege, a label: in place", true, true, 0, 1, ntfs, true},
        {"with the privilege, the list unreadable, on NTFS: in place", true, false, 0, 0, ntfs, true},
        {"with the privilege, the list unreadable, on FAT: replaced", true, false, 0, 0, fat, false},
        {"without it, no label, on NTFS: replaced", false, false, 0, 0, ntfs, false},
        {"without it, a label, on NTFS: in place", false, false, 0, 1, ntfs, true},
        {"without it, on FAT: replaced", false, false, 0, 0, fat, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KeptOnlyInPlace(WinAttrArchive, 0, 0,
                                  c.label + AuditEntries(c.privileged, c.read, c.entries, c.volume)),
                  c.inPlace)
            << c.name;
}

TEST(WindowsDecisions, RenamesAndAttributes)
{
    EXPECT_TRUE(RenamesOverOpenFile(0x400 | 0x2));  // NTFS on Windows 10 1709 and later
    EXPECT_FALSE(RenamesOverOpenFile(0xA));         // FAT, exFAT, SMB, wine
    for (std::uint32_t error : {WinAccessDenied, WinSharingViolation, WinLockViolation})
        EXPECT_TRUE(HeldByAnother(error)) << error;
    for (std::uint32_t error : {2u, 3u, 87u, 183u})
        EXPECT_FALSE(HeldByAnother(error)) << error;
    // "Access denied" over a directory or a read-only file comes from no holder.
    EXPECT_TRUE(NeverReplaced(WinAttrDirectory));
    EXPECT_TRUE(NeverReplaced(WinAttrReadOnly | WinAttrArchive));
    EXPECT_FALSE(NeverReplaced(WinAttrArchive | WinAttrHidden | WinAttrSystem));
    const std::uint32_t old = WinAttrHidden | WinAttrSystem | WinAttrReadOnly | WinAttrNotIndexed;
    EXPECT_EQ(OutputAttributes(old, false), WinAttrArchive);
    EXPECT_EQ(OutputAttributes(old, true), WinAttrArchive | WinAttrHidden | WinAttrSystem | WinAttrNotIndexed);
    EXPECT_EQ(OutputAttributes(WinAttrArchive, true), WinAttrArchive);
    // The temporary is hidden until it has the name, whatever the old file was.
    EXPECT_EQ(TempAttributes(0, false), WinAttrArchive | WinAttrHidden);
    EXPECT_EQ(TempAttributes(WinAttrSystem, true), WinAttrArchive | WinAttrHidden | WinAttrSystem);
}
