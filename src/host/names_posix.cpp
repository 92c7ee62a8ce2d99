// POSIX hosts: a name from the command line is read as MS-DOS would read it: "\"
// separates directories, "prog." means the file "prog", and the input is found whatever
// the case of its final component.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hostfile.h"
#include "posix.h"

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

const char *HostErrorText(int error)
{
    return std::strerror(error);
}

int HostLastError()
{
    return errno;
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
// from it only in ASCII case, if there is exactly one; returns how many there are. Kept out
// of line: its name buffers would otherwise deepen every run's stack.
[[gnu::noinline]] static int MatchCase(char *host)
{
    char *slash = std::strrchr(host, '/');
    char *last = slash != nullptr ? slash + 1 : host;
    char dirName[NameSize];
    std::size_t dirLen = static_cast<std::size_t>(last - host);
    std::memcpy(dirName, host, dirLen);
    dirName[dirLen] = '\0';

    DIR *dir = opendir(dirLen > 0 ? dirName : ".");
    if (dir == nullptr)
        return 0;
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
    if (matches == 1)
        std::memcpy(last, found, lastLen + 1);
    return matches;
}

// Opens without waiting (a FIFO would block until its other end appears), then
// returns to ordinary blocking I/O through a stream; regular files never block.
std::FILE *OpenStreamAt(int dir, const char *name, int flags, const char *mode)
{
    int fd = openat(dir, name, flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return nullptr;
    }
    if (S_ISDIR(st.st_mode) ||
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
    std::FILE *stream = OpenStreamAt(AT_FDCWD, host, O_RDONLY, "rb");
    if (stream == nullptr && errno == ENOENT) {
        int matches = MatchCase(host);
        if (matches > 1) {
            Why(RsnInputCase, matches);
            return nullptr;
        }
        if (matches == 0) {
            WhyError(RsnOpenInput, ENOENT);
            return nullptr;
        }
        stream = OpenStreamAt(AT_FDCWD, host, O_RDONLY, "rb");
    }
    if (stream == nullptr) {
        // EEXIST: the name is there, but is no file to read.
        struct stat st;
        int error = errno;
        if (error == EEXIST && stat(host, &st) == 0 && S_ISDIR(st.st_mode))
            Why(RsnDirectory);
        else
            WhyError(RsnOpenInput, error);
    }
    return stream;
}
