// On POSIX hosts a name from the command line is read as MS-DOS would read it:
// "\" separates directories, "prog." means the file "prog", and the input is
// found whatever the case of its final component. Windows applies these rules
// itself, so there names go to the system unchanged.
#include "hostfile.h"

#ifdef _WIN32

#include <io.h>
#include <windows.h>

#include <cstring>

void HostName(const char *dos, char *host)
{
    std::strcpy(host, dos);
}

std::FILE *HostOpenInput(const char *name)
{
    return std::fopen(name, "rb");
}

std::FILE *HostCreateOutput(const char *name)
{
    return std::fopen(name, "wb");
}

Bool HostSameFile(std::FILE *input, const char *name)
{
    HANDLE in = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)));
    HANDLE out = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        return False;
    BY_HANDLE_FILE_INFORMATION a, b;
    Bool same = False;
    if (GetFileInformationByHandle(in, &a) && GetFileInformationByHandle(out, &b))
        same = (a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow)
                   ? True
                   : False;
    CloseHandle(out);
    return same;
}

#else

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Never longer than the DOS name: characters are only replaced or dropped.
void HostName(const char *dos, char *host)
{
    std::size_t len = 0;
    for (; dos[len] != '\0'; len++)
        host[len] = dos[len] == '\\' ? '/' : dos[len];
    host[len] = '\0';

    const char *slash = std::strrchr(host, '/');
    const char *last = slash != nullptr ? slash + 1 : host;
    if (len > 0 && host[len - 1] == '.' && std::strcmp(last, ".") != 0 &&
        std::strcmp(last, "..") != 0)
        host[len - 1] = '\0';
}

static Bool SameIgnoringCase(const char *a, const char *b)
{
    for (; *a != '\0' && *b != '\0'; a++, b++) {
        char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
        char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (x != y)
            return False;
    }
    return *a == *b ? True : False;
}

// Replaces a name that does not exist by the one entry of its directory that differs
// from it only in ASCII case, if there is exactly one; False when there is none.
static Bool MatchCase(char *host)
{
    char *slash = std::strrchr(host, '/');
    char *last = slash != nullptr ? slash + 1 : host;
    char dirName[NameSize];
    std::size_t dirLen = static_cast<std::size_t>(last - host);
    std::memcpy(dirName, host, dirLen);
    dirName[dirLen] = '\0';

    DIR *dir = opendir(dirLen > 0 ? dirName : ".");
    if (dir == nullptr)
        return False;
    // A match has the final component's length, so it fits where that stands.
    std::size_t lastLen = std::strlen(last);
    char found[NameSize];
    int matches = 0;
    for (struct dirent *entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
        if (SameIgnoringCase(entry->d_name, last)) {
            std::memcpy(found, entry->d_name, lastLen + 1);
            matches++;
        }
    }
    closedir(dir);
    if (matches != 1)
        return False;
    std::memcpy(last, found, lastLen + 1);
    return True;
}

// Opens without waiting (a FIFO would block until its other end appears), then
// returns to ordinary blocking I/O through a stream; regular files never block.
static std::FILE *OpenStream(const char *host, int flags, const char *mode)
{
    int fd = open(host, flags | O_NONBLOCK, 0666);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) ||
        (!S_ISREG(st.st_mode) && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
        close(fd);
        errno = EEXIST;  // the name exists: no other spelling of it is looked for
        return nullptr;
    }
    std::FILE *stream = fdopen(fd, mode);
    if (stream == nullptr)
        close(fd);
    return stream;
}

std::FILE *HostOpenInput(const char *name)
{
    char host[NameSize];
    HostName(name, host);
    std::FILE *stream = OpenStream(host, O_RDONLY, "rb");
    if (stream == nullptr && errno == ENOENT && MatchCase(host))
        stream = OpenStream(host, O_RDONLY, "rb");
    return stream;
}

std::FILE *HostCreateOutput(const char *name)
{
    char host[NameSize];
    HostName(name, host);
    return OpenStream(host, O_WRONLY | O_CREAT | O_TRUNC, "wb");
}

Bool HostSameFile(std::FILE *input, const char *name)
{
    char host[NameSize];
    HostName(name, host);
    struct stat in, out;
    if (fstat(fileno(input), &in) != 0 || stat(host, &out) != 0)
        return False;
    return (in.st_dev == out.st_dev && in.st_ino == out.st_ino) ? True : False;
}

#endif
