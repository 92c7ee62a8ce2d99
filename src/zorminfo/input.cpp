// Reading zorminfo's files; never writing them.
#include "input.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
typedef struct _stat64 FileStatus;
static int StatusOf(std::FILE *f, FileStatus *st) { return _fstat64(_fileno(f), st); }
static int SeekTo(std::FILE *f, long long pos, int whence) { return _fseeki64(f, pos, whence); }
static long long Tell(std::FILE *f) { return _ftelli64(f); }
#else
#include <fcntl.h>
#include <unistd.h>
typedef struct stat FileStatus;
static int StatusOf(std::FILE *f, FileStatus *st) { return fstat(fileno(f), st); }
static int SeekTo(std::FILE *f, long long pos, int whence)
{
    return fseeko(f, static_cast<off_t>(pos), whence);
}
static long long Tell(std::FILE *f) { return static_cast<long long>(ftello(f)); }
#endif

// The bytes of a pipe (standard input, a FIFO) from its start: it can be read only once, and
// in order.
static unsigned char Window[InputWindow];

static bool CannotOpen(char *problem, std::size_t size, int error)
{
    (void)std::snprintf(problem, size, "cannot open it: %s", std::strerror(error));
    return false;
}

// What a name that is not a regular file, a FIFO or a pipe is: false, with its line.
static bool Refused(const FileStatus &st, char *problem, std::size_t size)
{
    if ((st.st_mode & S_IFMT) == S_IFDIR)
        (void)std::snprintf(problem, size, "a directory");
    else
        (void)std::snprintf(problem, size, "not a regular file (a device or a socket)");
    return false;
}

#ifdef _WIN32
// The name goes to the system in UTF-16, as the command line came (main_windows.cpp): any
// name Windows allows. One that does not convert (its mark of a lone surrogate) is refused,
// never turned into another name.
static bool OpenNamed(Input *in, const char *name, char *problem, std::size_t size)
{
    static wchar_t wide[32768];
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, 32768) == 0) {
        if (GetLastError() == ERROR_NO_UNICODE_TRANSLATION)
            (void)std::snprintf(problem, size, "not a valid Unicode name (a lone UTF-16 surrogate)");
        else
            (void)std::snprintf(problem, size, "cannot open it: the name is too long");
        return false;
    }
    // Looked at first: a directory cannot be opened as a file, and would only say so as
    // "Permission denied". Windows has no FIFOs to wait on.
    FileStatus st;
    if (_wstat64(wide, &st) != 0)
        return CannotOpen(problem, size, errno);
    if ((st.st_mode & S_IFMT) != S_IFREG)
        return Refused(st, problem, size);
    in->file = _wfopen(wide, L"rb");
    if (in->file == nullptr)
        return CannotOpen(problem, size, errno);
    // What was opened is what is read: a name swapped meanwhile for a device is refused.
    bool looked = StatusOf(in->file, &st) == 0;
    int error = errno;
    if (!looked || (st.st_mode & S_IFMT) != S_IFREG) {
        (void)std::fclose(in->file);
        in->file = nullptr;
        return looked ? Refused(st, problem, size) : CannotOpen(problem, size, error);
    }
    in->seekable = true;
    return true;
}
#else
// Opened without waiting, then looked at as what was opened, so that no name swapped
// between a look and the opening is read: opening a FIFO for reading would wait for a
// writer, and a device such as /dev/zero would never end. A FIFO or a pipe by name
// (/dev/fd/63 of "<(command)") is read as standard input is; one without a writer reads
// as empty.
static bool OpenNamed(Input *in, const char *name, char *problem, std::size_t size)
{
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    FileStatus st;
    if (fd < 0) {
        int error = errno;
        // A socket cannot be opened at all; it is said what it is.
        if (error == ENXIO && stat(name, &st) == 0 && (st.st_mode & S_IFMT) == S_IFSOCK)
            return Refused(st, problem, size);
        return CannotOpen(problem, size, error);
    }
    if (fstat(fd, &st) != 0) {
        int error = errno;
        (void)close(fd);
        (void)std::snprintf(problem, size, "cannot look at it: %s", std::strerror(error));
        return false;
    }
    int kind = static_cast<int>(st.st_mode & S_IFMT);
    if (kind != S_IFREG && kind != S_IFIFO) {
        (void)close(fd);
        return Refused(st, problem, size);
    }
    // Then read as standard input is, a FIFO waiting for its writer's bytes.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        int error = errno;
        (void)close(fd);
        return CannotOpen(problem, size, error);
    }
    in->file = fdopen(fd, "rb");
    if (in->file == nullptr) {
        int error = errno;
        (void)close(fd);
        return CannotOpen(problem, size, error);
    }
    in->seekable = kind == S_IFREG;
    return true;
}
#endif

bool OpenInput(Input *in, const char *name, char *problem, std::size_t size)
{
    std::memset(in, 0, sizeof *in);
    in->name = name;
    in->length = -1;
    if (std::strcmp(name, "-") == 0) {
#ifdef _WIN32
        (void)_setmode(_fileno(stdin), _O_BINARY);
#endif
        FileStatus st;
        in->file = stdin;
        in->seekable = StatusOf(stdin, &st) == 0 && (st.st_mode & S_IFMT) == S_IFREG;
        return true;
    }
    return OpenNamed(in, name, problem, size);
}

void CloseInput(Input *in)
{
    if (in->file != nullptr && in->file != stdin)
        (void)std::fclose(in->file);
    in->file = nullptr;
}

static bool Failed(const Input *in, long long pos, char *problem, std::size_t size)
{
    (void)in;
    (void)std::snprintf(problem, size, "cannot read it at byte %lld: %s", pos, std::strerror(errno));
    return false;
}

// Standard input read into the window until it holds end bytes or ends.
static bool Fill(Input *in, long long end, char *problem, std::size_t size)
{
    if (end > InputWindow)
        end = InputWindow;
    while (!in->ended && in->filled < end) {
        std::size_t got = std::fread(Window + in->filled, 1, static_cast<std::size_t>(end - in->filled),
                                     in->file);
        in->filled += static_cast<long long>(got);
        if (got == 0) {
            if (std::ferror(in->file))
                return Failed(in, in->filled, problem, size);
            in->ended = true;
            in->length = in->filled;
        }
    }
    return true;
}

long long ReadInput(Input *in, long long pos, unsigned char *to, long long len, char *problem,
                    std::size_t size)
{
    if (len <= 0)
        return 0;
    if (in->seekable) {
        if (SeekTo(in->file, pos, SEEK_SET) != 0) {
            (void)std::snprintf(problem, size, "cannot position it at byte %lld: %s", pos, std::strerror(errno));
            return -1;
        }
        std::size_t got = std::fread(to, 1, static_cast<std::size_t>(len), in->file);
        if (got < static_cast<std::size_t>(len) && std::ferror(in->file)) {
            Failed(in, pos, problem, size);
            return -1;
        }
        return static_cast<long long>(got);
    }
    if (!Fill(in, pos + len, problem, size))
        return -1;
    if (pos >= in->filled)
        return 0;
    long long got = in->filled - pos < len ? in->filled - pos : len;
    std::memcpy(to, Window + pos, static_cast<std::size_t>(got));
    return got;
}

long long InputLength(Input *in, char *problem, std::size_t size)
{
    if (in->length >= 0)
        return in->length;
    if (in->seekable) {
        if (SeekTo(in->file, 0, SEEK_END) != 0 || (in->length = Tell(in->file)) < 0) {
            (void)std::snprintf(problem, size, "cannot measure it: %s", std::strerror(errno));
            return -1;
        }
        return in->length;
    }
    if (!Fill(in, InputWindow, problem, size))
        return -1;
    // Beyond the window only counted.
    long long length = in->filled;
    static unsigned char rest[65536];
    while (!in->ended) {
        std::size_t got = std::fread(rest, 1, sizeof rest, in->file);
        length += static_cast<long long>(got);
        if (got == 0) {
            if (std::ferror(in->file)) {
                Failed(in, length, problem, size);
                return -1;
            }
            in->ended = true;
        }
    }
    in->length = length;
    return length;
}

long long KnownLength(const Input *in)
{
    return in->length;
}
