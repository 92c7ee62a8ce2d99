// Windows hosts: what a replacement carries of the old output, what keeps an old output in
// place because a new file would lose it, and the attributes it shows once it has the name.
#include <cstring>
#include <cwchar>

#include "host.h"
#include "host/decide_windows.h"
#include "windows_host.h"

// NtQueryInformationFile, for the size of a file's extended attributes, which no other
// call gives. Its status block (a status or a pointer, then a count) is not read.
typedef LONG(NTAPI *QueryFileFn)(HANDLE, void *, void *, ULONG, int);

// The old file reopened to read its audit list, with SeSecurityPrivilege enabled for that
// one open and then put back as it was, where the token holds it (*privileged): only with
// it may an audit list be read. INVALID_HANDLE_VALUE where it cannot be.
static HANDLE OpenAuditList(bool *privileged)
{
    *privileged = false;
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return INVALID_HANDLE_VALUE;
    TOKEN_PRIVILEGES wanted, before;
    wanted.PrivilegeCount = 1;
    wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    DWORD beforeLen = 0;
    // It succeeds for a token without the privilege too, saying so as its last error.
    if (LookupPrivilegeValueW(nullptr, L"SeSecurityPrivilege", &wanted.Privileges[0].Luid) &&
        AdjustTokenPrivileges(token, FALSE, &wanted, sizeof before, &before, &beforeLen) &&
        GetLastError() == ERROR_SUCCESS)
        *privileged = true;
    HANDLE audit = INVALID_HANDLE_VALUE;
    if (*privileged) {
        audit = ReOpenFile(Old, ACCESS_SYSTEM_SECURITY | READ_CONTROL,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
        // Put back as it was; where it was enabled already, the state before lists nothing.
        (void)AdjustTokenPrivileges(token, FALSE, &before, 0, nullptr, nullptr);
    }
    CloseHandle(token);
    return audit;
}

// Whether the old file has what a new file would not get: extended attributes, named
// streams, encryption, compression, a system access-control list: its integrity label,
// which READ_CONTROL reads, and its audit list where it can be read (AuditEntries). A
// question the file system cannot answer means it has no such thing.
Bool OnlyInPlace()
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
    // The integrity label with our access; the audit list with the privilege to read it.
    int sacl = 0;
    static Byte security[65536];
    DWORD len;
    BOOL present = FALSE, defaulted;
    PACL list = nullptr;
    if (GetKernelObjectSecurity(Old, LABEL_SECURITY_INFORMATION, security, sizeof security, &len) &&
        GetSecurityDescriptorSacl(security, &present, &list, &defaulted) && present && list != nullptr)
        sacl += list->AceCount;
    bool privileged, auditRead = false;
    int auditEntries = 0;
    HANDLE audit = OpenAuditList(&privileged);
    if (audit != INVALID_HANDLE_VALUE) {
        present = FALSE;
        list = nullptr;
        if (GetKernelObjectSecurity(audit, SACL_SECURITY_INFORMATION, security, sizeof security, &len)) {
            auditRead = true;
            if (GetSecurityDescriptorSacl(security, &present, &list, &defaulted) && present && list != nullptr)
                auditEntries = list->AceCount;
        }
        CloseHandle(audit);
    }
    DWORD volumeFlags = 0;
    if (!GetVolumeInformationByHandleW(Old, nullptr, 0, nullptr, nullptr, &volumeFlags, nullptr, 0))
        volumeFlags = FILE_PERSISTENT_ACLS;  // unknown: a volume that may keep one
    sacl += AuditEntries(privileged, auditRead, auditEntries, volumeFlags);
    return KeptOnlyInPlace(OldInfo.dwFileAttributes, eaSize, streams, sacl) ? True : False;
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

// The output's attributes, once the temporary has taken its name: no longer hidden, unless
// the old file was. A failure costs nothing but the attribute.
void Shown(HANDLE file)
{
    FILE_BASIC_INFO basic;
    std::memset(&basic, 0, sizeof basic);
    basic.FileAttributes = OutputAttributes(OldInfo.dwFileAttributes, Replacing);
    if (file != INVALID_HANDLE_VALUE)
        (void)SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
    else
        (void)SetFileAttributesW(OutPath, basic.FileAttributes);
}
