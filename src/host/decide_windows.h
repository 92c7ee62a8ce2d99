// The Windows host's decisions, made from the values the system returns and nothing else:
// no system call here, so that the tests of every host can give them what Windows would
// (a reparse tag, a final path, a file ID of zero) where wine cannot show it. The values
// are Windows' own: attributes, reparse tags, volume flags and error codes as the system
// defines them.
#ifndef EXE2ZORM_DECIDE_WINDOWS_H
#define EXE2ZORM_DECIDE_WINDOWS_H

#include <cstddef>
#include <cstdint>

// File attributes, reparse tags, volume flags and errors, by Windows' own numbers.
const std::uint32_t WinAttrReadOnly = 0x1, WinAttrHidden = 0x2, WinAttrSystem = 0x4, WinAttrDirectory = 0x10,
                    WinAttrArchive = 0x20, WinAttrReparsePoint = 0x400, WinAttrCompressed = 0x800,
                    WinAttrNotIndexed = 0x2000, WinAttrEncrypted = 0x4000,
                    WinAttrIntegrityStream = 0x8000;
const std::uint32_t WinTagSymlink = 0xA000000C, WinTagMountPoint = 0xA0000003;
const std::uint32_t WinVolumePosixRename = 0x400;  // FILE_SUPPORTS_POSIX_UNLINK_RENAME
const std::uint32_t WinVolumePersistentAcls = 0x8;  // FILE_PERSISTENT_ACLS
const std::uint32_t WinAccessDenied = 5, WinSharingViolation = 32, WinLockViolation = 33;

// Whether a reparse point stands for another name (a symbolic link, a junction, a mount
// point: its tag's name-surrogate bit): the name then leads elsewhere, and replacing it
// would replace the link. Any other tag (a cloud placeholder, a deduplicated file) is the
// file itself.
bool LinkTag(std::uint32_t attributes, std::uint32_t tag);

// What identifies a file: its volume's serial number and its 128-bit ID; where the file
// system gives no ID (zero), its final path, length and time stamps.
struct FileIdentity {
    std::uint64_t volume;
    unsigned char id[16];
    const wchar_t *finalPath;  // null where the system gave none
    long long size;
    std::uint64_t written, created;
};
// 1: the same file, 0: two files, -1: nothing tells.
int SameFile(const FileIdentity &a, const FileIdentity &b);
// The same for two directories, whose time of writing is not compared: making a file in
// one changes it.
int SameDirectory(const FileIdentity &a, const FileIdentity &b);

// How the output's name reached the file, as far as the system tells: the tag of the name
// opened without following it, the long name of the directory entry that the name finds,
// and whether the file's own directory is the name's directory (1, 0, -1 unknown).
struct NameFacts {
    bool tagKnown;
    std::uint32_t attributes, tag;
    const wchar_t *entryName;  // the entry's long name, or null where it cannot be listed
    const wchar_t *finalName;  // the last part of the file's final path, or null
    int sameDirectory;
};
// True where the name is a link, or leads through one to a file of another name or
// directory; a short name (LONG~1.ZOR), a subst or mapped drive, a volume name or a
// directory link on the way are not.
bool ReachedThroughLink(const NameFacts &facts);

// The last part of a path (after its last \ or /).
const wchar_t *LastPart(const wchar_t *path);
// The name a replacement takes: path's directory with the old file's own name (the last
// part of its final path), so that "OUT" typed for "out", or a short name, leaves the file
// its case and its long name. False, path unchanged, where it would not fit in size.
bool OwnName(wchar_t *path, const wchar_t *finalName, std::size_t size);
// What GetFullPathNameW made of a name: a device ("\\.\NUL", "\\.\CONOUT$"); a network
// name ("\\server\share\..."), which takes the \\?\UNC\ prefix.
bool DevicePath(const wchar_t *full);
bool NetworkPath(const wchar_t *full);
// An alternate data stream: a colon in the last part of a full path ("\\?\C:\out:notes").
bool StreamName(const wchar_t *path);
// The file's own (unnamed) data stream named as a stream: a last part "NAME::$DATA", in any
// case. The suffix is cut off, leaving the file's name; false, path unchanged, otherwise.
bool DropOwnDataStream(wchar_t *path);

// An old output that a new file would not be: with alternate data streams (named ones
// besides the file's data), extended attributes, encryption, compression, an integrity
// stream, or a system access-control list (an audit list, an integrity label). It is
// written in place, keeping everything.
bool KeptOnlyInPlace(std::uint32_t attributes, std::uint32_t eaSize, int namedStreams, int saclEntries);
// The entries of an old output's audit list, for KeptOnlyInPlace. With SeSecurityPrivilege
// (privileged), those read; where it was held and the list could not be read all the same,
// one, as it may have one, unless the volume keeps no access-control lists at all (FAT,
// exFAT). Without it, none: the list cannot be seen, and a replacement, as anything saved
// by a rename, gets the directory's inherited entries instead. The integrity label, which
// needs no privilege, is counted apart.
int AuditEntries(bool privileged, bool read, int entries, std::uint32_t volumeFlags);
// Whether the output is a device, by what the running system made of its name: the full
// path that GetFullPathNameW returned for it ("\\.\NUL"; Windows 11 returns one only for a
// bare device name, Windows 10 and wine for one with a directory or an extension too),
// or, for the console's own CONIN$ and CONOUT$, which only CreateFileW reads, the bare
// name typed. Never the spelling of a longer name alone.
bool DeviceAsRead(const wchar_t *typed, const wchar_t *full);
// Whether a rename can replace a file that another program holds open (sharing deleting),
// by the volume's flags: only with POSIX semantics.
bool RenamesOverOpenFile(std::uint32_t volumeFlags);
// The errors of a rename that another program's handle on the old file causes, for the
// moment it holds it: the rename is tried again, unless what has the name is one that no
// rename replaces (NeverReplaced), which gives the same "access denied".
bool HeldByAnother(std::uint32_t error);
// What has the output's name, by its attributes, where a rename can never replace it: a
// directory, a read-only file.
bool NeverReplaced(std::uint32_t attributes);
// The temporary's attributes while it is one (hidden, so that one left behind by a kill
// stays out of sight) and the output's once it has taken the name: archive, as any file
// written, and the old file's hidden, system and not-indexed where it replaces one.
std::uint32_t TempAttributes(std::uint32_t oldAttributes, bool replacing);
std::uint32_t OutputAttributes(std::uint32_t oldAttributes, bool replacing);

#endif
