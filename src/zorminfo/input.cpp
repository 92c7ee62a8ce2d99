// Reading zorminfo's files; never writing them.
#include "input.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
typedef struct _stat64 FileStatus;
static int Status(const char *name, FileStatus *st) { return _stat64(name, st); }
static int StatusOf(std::FILE *f, FileStatus *st) { return _fstat64(_fileno(f), st); }
static int SeekTo(std::FILE *f, long long pos, int whence) { return _fseeki64(f, pos, whence); }
static long long Tell(std::FILE *f) { return _ftelli64(f); }
#else
typedef struct stat FileStatus;
static int Status(const char *name, FileStatus *st) { return stat(name, st); }
static int StatusOf(std::FILE *f, FileStatus *st) { return fstat(fileno(f), st); }
static int SeekTo(std::FILE *f, long long pos, int whence)
{
    return fseeko(f, static_cast<off_t>(pos), whence);
}
static long long Tell(std::FILE *f) { return static_cast<long long>(ftello(f)); }
#endif

// Standard input's bytes from its start: it can be read only once, and in order.
static unsigned char Window[InputWindow];

bool OpenInput(Input *in, const char *name, char *problem, std::size_t size)
{
    std::memset(in, 0, sizeof *in);
    in->name = name;
    in->length = -1;
    FileStatus st;
    if (std::strcmp(name, "-") == 0) {
#ifdef _WIN32
        (void)_setmode(_fileno(stdin), _O_BINARY);
#endif
        in->file = stdin;
        in->seekable = StatusOf(stdin, &st) == 0 && (st.st_mode & S_IFMT) == S_IFREG;
        return true;
    }
    // Looked at before it is opened: opening a FIFO would wait for a writer, and reading a
    // device such as /dev/zero would never end.
    if (Status(name, &st) != 0) {
        (void)std::snprintf(problem, size, "cannot open it: %s", std::strerror(errno));
        return false;
    }
    if ((st.st_mode & S_IFMT) == S_IFDIR) {
        (void)std::snprintf(problem, size, "a directory");
        return false;
    }
    if ((st.st_mode & S_IFMT) != S_IFREG) {
#ifdef S_IFIFO
        if ((st.st_mode & S_IFMT) == S_IFIFO) {
            (void)std::snprintf(problem, size, "a FIFO; give it as standard input (-) to read it");
            return false;
        }
#endif
        (void)std::snprintf(problem, size, "not a regular file (a device or a socket)");
        return false;
    }
    in->file = std::fopen(name, "rb");
    if (in->file == nullptr) {
        (void)std::snprintf(problem, size, "cannot open it: %s", std::strerror(errno));
        return false;
    }
    in->seekable = true;
    return true;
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
