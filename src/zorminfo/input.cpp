// Reading zorminfo's files; never writing them.
#include "input.h"

#include "ids.h"
#include "print.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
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
#ifdef __linux__
#include <sys/vfs.h>
#endif
typedef struct stat FileStatus;
static int StatusOf(std::FILE *f, FileStatus *st) { return fstat(fileno(f), st); }
static int SeekTo(std::FILE *f, long long pos, int whence)
{
    return fseeko(f, static_cast<off_t>(pos), whence);
}
static long long Tell(std::FILE *f) { return static_cast<long long>(ftello(f)); }
#endif

// The bytes of standard input from its start, when it is not a regular file: it can be
// read only once, and in order.
static unsigned char Window[StreamWindow];

static bool Refuse(Trouble *trouble, int kind, const char *text)
{
    trouble->kind = kind;
    (void)std::snprintf(trouble->text, sizeof trouble->text, "%s", text);
    return false;
}

static bool CannotOpen(Trouble *trouble, int error)
{
    trouble->kind = TroubleCannotOpen;
    (void)std::snprintf(trouble->text, sizeof trouble->text, "cannot open it: %s", std::strerror(error));
    return false;
}

// What a name that is not a regular file is, as file(1) says it without reading: false,
// with its line.
static bool NotRegular(const FileStatus &st, Trouble *trouble)
{
    switch (st.st_mode & S_IFMT) {
    case S_IFDIR: return Refuse(trouble, TroubleDirectory, "a directory");
#ifndef _WIN32
    case S_IFIFO: return Refuse(trouble, TroubleFifo, "not read: a FIFO (named pipe)");
    case S_IFSOCK: return Refuse(trouble, TroubleSocket, "not read: a socket");
    case S_IFBLK: return Refuse(trouble, TroubleDevice, "not read: a block device");
#endif
    case S_IFCHR: return Refuse(trouble, TroubleDevice, "not read: a character device");
    default: return Refuse(trouble, TroubleDevice, "not read: not a regular file");
    }
}

#ifdef _WIN32
// The name goes to the system in UTF-16, as the command line came (main_windows.cpp): any
// name Windows allows. One that does not convert (its mark of a lone surrogate) is refused,
// never turned into another name.
static bool OpenNamed(Input *in, const char *name, Trouble *trouble)
{
    static wchar_t wide[32768];
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, 32768) == 0) {
        if (GetLastError() == ERROR_NO_UNICODE_TRANSLATION)
            return Refuse(trouble, TroubleNotUnicode, "not a valid Unicode name (a lone UTF-16 surrogate)");
        return Refuse(trouble, TroubleCannotOpen, "cannot open it: the name is too long");
    }
    // Looked at first: a directory cannot be opened as a file, and would only say so as
    // "Permission denied". Windows has no FIFOs to wait on.
    FileStatus st;
    if (_wstat64(wide, &st) != 0)
        return CannotOpen(trouble, errno);
    if ((st.st_mode & S_IFMT) != S_IFREG)
        return NotRegular(st, trouble);
    in->file = _wfopen(wide, L"rb");
    if (in->file == nullptr)
        return CannotOpen(trouble, errno);
    // What was opened is what is read: a name swapped meanwhile for a device is refused.
    bool looked = StatusOf(in->file, &st) == 0;
    int error = errno;
    if (!looked || (st.st_mode & S_IFMT) != S_IFREG) {
        (void)std::fclose(in->file);
        in->file = nullptr;
        return looked ? NotRegular(st, trouble) : CannotOpen(trouble, error);
    }
    in->seekable = true;
    return true;
}
#else
// A file of a pseudo file system (/proc, /sys and their kind), known by its file system,
// not by its name: a regular file there may be read for ever, wait, or take what it gives
// from its other readers (/proc/kmsg). Its file system's name, or null.
static const char *PseudoFileSystem(int fd)
{
#ifdef __linux__
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0)
        return nullptr;
    // Each file system's magic number (linux/magic.h) and name, in step.
    static const unsigned long magics[] = {
        0x9fa0,     0x62656572, 0x64626720, 0x74726163, 0x73636673, 0x27e0eb,   0x63677270, 0x62656570,
        0xde5e81e4, 0xcafe4a11, 0x6165676c, 0xf97cff8c, 0x43415d53, 0x65735543, 0x42494e4d, 0x6e736673,
    };
    static const char *const names[] = {
        "proc", "sysfs",  "debugfs", "tracefs",   "securityfs", "cgroup",  "cgroup2",     "configfs",
        "efivarfs", "bpf", "pstore", "selinuxfs", "smackfs",    "fusectl", "binfmt_misc", "nsfs",
    };
    static_assert(sizeof magics / sizeof magics[0] == sizeof names / sizeof names[0], "a name for each");
    unsigned long type = static_cast<unsigned long>(fs.f_type) & 0xffffffffUL;
    std::size_t i = 0;
    while (i < sizeof magics / sizeof magics[0] && magics[i] != type)
        i++;
    return i < sizeof magics / sizeof magics[0] ? names[i] : nullptr;
#else
    (void)fd;
#endif
    return nullptr;
}

// Looked at by name first, so that nothing but a regular file is ever opened (opening a
// device may act on it); then opened without waiting and looked at again as what was
// opened, so that no name swapped meanwhile for a FIFO or a device is read.
static bool OpenNamed(Input *in, const char *name, Trouble *trouble)
{
    FileStatus st;
    if (stat(name, &st) != 0)
        return CannotOpen(trouble, errno);
    if ((st.st_mode & S_IFMT) != S_IFREG)
        return NotRegular(st, trouble);
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return CannotOpen(trouble, errno);
    if (fstat(fd, &st) != 0) {
        int error = errno;
        (void)close(fd);
        trouble->kind = TroubleCannotRead;
        (void)std::snprintf(trouble->text, sizeof trouble->text, "cannot look at it: %s", std::strerror(error));
        return false;
    }
    if ((st.st_mode & S_IFMT) != S_IFREG) {
        (void)close(fd);
        return NotRegular(st, trouble);
    }
    const char *pseudo = PseudoFileSystem(fd);
    if (pseudo != nullptr) {
        (void)close(fd);
        trouble->kind = TroublePseudoFile;
        (void)std::snprintf(trouble->text, sizeof trouble->text,
                            "not read: a file of a pseudo file system (%s)", pseudo);
        return false;
    }
    in->file = fdopen(fd, "rb");
    if (in->file == nullptr) {
        int error = errno;
        (void)close(fd);
        return CannotOpen(trouble, error);
    }
    in->seekable = true;
    return true;
}
#endif

// Unbuffered: each read asks the system for exactly its bytes, so that nothing is read ahead
// of what an answer needs, and a file that changes meanwhile is seen as it is.
static bool Unbuffered(Input *in)
{
    (void)std::setvbuf(in->file, nullptr, _IONBF, 0);
    return true;
}

bool OpenInput(Input *in, const char *name, Trouble *trouble)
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
        return Unbuffered(in);
    }
    return OpenNamed(in, name, trouble) && Unbuffered(in);
}

void CloseInput(Input *in)
{
    if (in->file != nullptr && in->file != stdin)
        (void)std::fclose(in->file);
    in->file = nullptr;
}

// NOLINTNEXTLINE(cert-dcl50-cpp): C's variadic form, whose format the compiler checks
__attribute__((format(ZORMINFO_FORMAT, 2, 3))) static void Changed(Trouble *trouble, const char *format, ...)
{
    trouble->kind = TroubleChanged;
    int used = std::snprintf(trouble->text, sizeof trouble->text, "changed while read: ");
    std::va_list args;
    va_start(args, format);
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    (void)std::vsnprintf(trouble->text + used, sizeof trouble->text - static_cast<std::size_t>(used), format, args);
    va_end(args);
}

static bool Failed(long long pos, Trouble *trouble)
{
    trouble->kind = TroubleCannotRead;
    (void)std::snprintf(trouble->text, sizeof trouble->text, "cannot read it at byte %lld: %s", pos,
                        std::strerror(errno));
    return false;
}

// Standard input read into the window until it holds end bytes or ends.
static bool Fill(Input *in, long long end, Trouble *trouble)
{
    if (end > StreamWindow)
        end = StreamWindow;
    while (!in->ended && in->filled < end) {
        std::size_t got = std::fread(Window + in->filled, 1, static_cast<std::size_t>(end - in->filled),
                                     in->file);
        in->filled += static_cast<long long>(got);
        if (got == 0) {
            if (std::ferror(in->file))
                return Failed(in->filled, trouble);
            in->ended = true;
            in->length = in->filled;
        }
    }
    return true;
}

long long ReadInput(Input *in, long long pos, unsigned char *to, long long len, Trouble *trouble)
{
    if (len <= 0)
        return 0;
    if (in->seekable) {
        if (SeekTo(in->file, pos, SEEK_SET) != 0) {
            trouble->kind = TroubleCannotRead;
            (void)std::snprintf(trouble->text, sizeof trouble->text, "cannot position it at byte %lld: %s", pos,
                                std::strerror(errno));
            return -1;
        }
        std::size_t got = std::fread(to, 1, static_cast<std::size_t>(len), in->file);
        if (got < static_cast<std::size_t>(len) && std::ferror(in->file)) {
            Failed(pos, trouble);
            return -1;
        }
        long long end = pos + static_cast<long long>(got);
        if (end > in->reached)
            in->reached = end;
        // Bytes the measured length says are there and the read did not give: the file
        // shrank meanwhile, and no answer from it can be trusted.
        long long there = in->length >= 0 ? (in->length - pos < len ? in->length - pos : len) : 0;
        if (static_cast<long long>(got) < there) {
            Changed(trouble, "it read short: %lld bytes at byte %lld of a file measured at %lld bytes",
                    static_cast<long long>(got), pos, in->length);
            return -1;
        }
        return static_cast<long long>(got);
    }
    if (!Fill(in, pos + len, trouble))
        return -1;
    if (pos >= in->filled)
        return 0;
    long long got = in->filled - pos < len ? in->filled - pos : len;
    std::memcpy(to, Window + pos, static_cast<std::size_t>(got));
    return got;
}

long long InputLength(Input *in, long long bound, bool *longer, Trouble *trouble)
{
    *longer = false;
    if (in->length >= 0)
        return in->length;
    if (in->seekable) {
        if (SeekTo(in->file, 0, SEEK_END) != 0 || (in->length = Tell(in->file)) < 0) {
            in->length = -1;
            trouble->kind = TroubleCannotRead;
            (void)std::snprintf(trouble->text, sizeof trouble->text, "cannot measure it: %s", std::strerror(errno));
            return -2;
        }
        // Shorter than what was read from it: it shrank, or it is a file whose length
        // says nothing of its bytes (/proc/self/cmdline as standard input).
        if (in->length < in->reached) {
            Changed(trouble, "%lld bytes read from a file measured at %lld bytes", in->reached, in->length);
            in->length = -1;
            return -2;
        }
        return in->length;
    }
    // One byte past the bound tells a stream longer than any answer needs; no more is read.
    if (!Fill(in, bound + 1, trouble))
        return -2;
    if (!in->ended) {
        *longer = true;
        return -1;
    }
    return in->length;
}

long long KnownLength(const Input *in)
{
    return in->length;
}
