// POSIX hosts. A name from the command line is read as MS-DOS would read it: "\"
// separates directories, "prog." means the file "prog", and the input is found whatever
// the case of its final component. The output is written to a temporary file beside the
// final one, which takes the final name only once the conversion has succeeded.
#include "hostfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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
// from it only in ASCII case, if there is exactly one; False when there is none. Kept out
// of line, like FollowLinks: their name buffers would otherwise deepen every run's stack.
[[gnu::noinline]] static Bool MatchCase(char *host)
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

Bool HostSameFile(std::FILE *input, const char *name)
{
    char host[NameSize];
    HostName(name, host);
    struct stat in, out;
    if (fstat(fileno(input), &in) != 0 || stat(host, &out) != 0)
        return False;
    return (in.st_dev == out.st_dev && in.st_ino == out.st_ino) ? True : False;
}

// The temporary and the file it is to replace, named relative to their directory, so that
// a path of any length the command line allows still works. A signal handler reads these:
// TempDir and the names are ready before TempExists is set.
static volatile std::sig_atomic_t TempExists = 0;
static volatile std::sig_atomic_t TempDir = AT_FDCWD;  // the working directory, or opened
static char TempName[] = ".exe2zorm-XXXXXXXXXXXX";
const std::size_t NameMax = 255;  // the longest name of a directory entry
static char FinalName[NameMax + 1];

#ifdef O_PATH
const int DirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;  // needs no permission to read the directory
#else
const int DirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Sets last to name, or returns False for a name no directory entry can have.
static Bool TakeLast(char *last, const char *name)
{
    std::size_t len = std::strlen(name);
    if (len > NameMax)
        return False;
    std::memcpy(last, name, len + 1);
    return True;
}

static void CloseDir(int dir)
{
    if (dir != AT_FDCWD)
        close(dir);
}

// Opens the directory of host, a name of our own to cut short for a moment, and puts its
// final component in last. AT_FDCWD for a name without one, -1 on failure.
static int OpenParent(char *host, char *last)
{
    char *slash = std::strrchr(host, '/');
    char *name = slash != nullptr ? slash + 1 : host;
    // "dir/" names the directory itself, which no file can replace.
    if (!TakeLast(last, *name != '\0' ? name : "."))
        return -1;
    if (slash == nullptr)
        return AT_FDCWD;
    char cut = *name;
    *name = '\0';  // keep the "/": "/" alone is the root
    int dir = open(host, DirFlags);
    *name = cut;
    return dir;
}

// Follows the symbolic links that dir/last may be, so that the file they lead to is the one
// replaced and the links stay links. False when the chain cannot be followed.
[[gnu::noinline]] static Bool FollowLinks(int *dir, char *last)
{
    for (int hops = 0; hops < 40; hops++) {
        char target[NameSize];
        ssize_t len = readlinkat(*dir, last, target, sizeof target);
        if (len < 0)  // not a link (EINVAL), or nothing there yet (ENOENT): the end
            return (errno == EINVAL || errno == ENOENT) ? True : False;
        if (static_cast<std::size_t>(len) == sizeof target)
            return False;
        target[len] = '\0';
        char *slash = std::strrchr(target, '/');
        char *name = slash != nullptr ? slash + 1 : target;
        if (*name == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
            !TakeLast(last, name))
            return False;  // a directory's name, or none at all
        if (slash != nullptr) {
            *name = '\0';
            int next = openat(*dir, target, DirFlags);
            if (next < 0)
                return False;
            CloseDir(*dir);
            *dir = next;
        }
    }
    return False;
}

// What dir/last designates: 1 for a regular file with one name that we may write and
// replace, 0 for no file yet, -1 for anything that is to be written in place. On 0 and 1,
// dir and last name the file itself, past any symbolic links, and on 1 file holds its status.
static int FindReplaceable(int *dir, char *last, struct stat *file)
{
    if (fstatat(*dir, last, file, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : -1;
    if (S_ISLNK(file->st_mode)) {
        struct stat linked;
        Bool exists = fstatat(*dir, last, &linked, 0) == 0 ? True : False;
        if ((!exists && errno != ENOENT) || (exists && !S_ISREG(linked.st_mode)) ||
            !FollowLinks(dir, last))
            return -1;
        if (fstatat(*dir, last, file, AT_SYMLINK_NOFOLLOW) != 0)
            return (!exists && errno == ENOENT) ? 0 : -1;
        // The name reached must be the file itself: /proc's links to open files are no such names.
        if (!exists || file->st_dev != linked.st_dev || file->st_ino != linked.st_ino)
            return -1;
    }
    // Devices, FIFOs and files with other names are written in place, and so is a file that
    // we may not write: opening it there refuses it, as it always has.
    if (!S_ISREG(file->st_mode) || file->st_nlink != 1)
        return -1;
    if (faccessat(*dir, last, W_OK, AT_EACCESS) != 0)
        return -1;
    // In a sticky directory, such as /tmp, only root and the owners of the file or the
    // directory may rename over someone else's file.
    uid_t me = geteuid();
    struct stat dirStat;
    if (me != 0 && me != file->st_uid &&
        (fstatat(*dir, ".", &dirStat, 0) != 0 ||
         ((dirStat.st_mode & S_ISVTX) != 0 && me != dirStat.st_uid)))
        return -1;
    return 1;
}

// An interrupted conversion leaves no temporary behind and ends as the signal would end it.
static void RemoveTempAndDie(int sig)
{
    if (TempExists)
        unlinkat(TempDir, TempName, 0);
    (void)raise(sig);  // SA_RESETHAND has put back the default action
}

// Creates the temporary in dir, exclusively: never an existing file, nor through a link
// planted under its name, and under a name from the system's unpredictable bytes. -1 when
// none can be made.
static int OpenTemp(int dir, mode_t mode)
{
    static const char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr std::size_t at = sizeof ".exe2zorm-" - 1, count = sizeof TempName - 1 - at;
    const int fatal[] = {SIGHUP, SIGINT, SIGTERM};

    struct sigaction act {};
    act.sa_handler = RemoveTempAndDie;
    act.sa_flags = SA_RESETHAND;
    sigemptyset(&act.sa_mask);
    for (int sig : fatal)
        sigaddset(&act.sa_mask, sig);
    // Blocked until TempExists says so: no temporary can be left behind unseen.
    sigset_t saved;
    sigprocmask(SIG_BLOCK, &act.sa_mask, &saved);
    for (int sig : fatal) {
        struct sigaction old {};
        // A signal ignored by whoever started us (nohup) stays ignored.
        if (sigaction(sig, &act, &old) == 0 && old.sa_handler == SIG_IGN)
            sigaction(sig, &old, nullptr);
    }
    int temp = -1;
    TempDir = dir;
    unsigned char bytes[count];
    for (int tries = 0; tries < 100 && temp < 0 && getentropy(bytes, count) == 0; tries++) {
        for (std::size_t i = 0; i < count; i++)
            TempName[at + i] = letters[bytes[i] % (sizeof letters - 1)];
        temp = openat(dir, TempName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (temp < 0 && errno != EEXIST)
            break;
    }
    TempExists = temp >= 0;
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    return temp;
}

// Ends the temporary: renamed over the final name when kept, else removed. False when it
// was to be kept and could not be. A signal in between finds no temporary to remove.
static Bool EndTemp(Bool keep)
{
    if (keep && renameat(TempDir, TempName, TempDir, FinalName) != 0)
        keep = False;
    if (!keep)
        unlinkat(TempDir, TempName, 0);
    TempExists = 0;
    CloseDir(TempDir);
    return keep;
}

// The temporary that is to replace the file host names, or -1 when that file is to be
// written in place.
static int CreateTemp(char *host)
{
    int dir = OpenParent(host, FinalName);
    if (dir == -1)
        return -1;
    struct stat old {};
    int found = FindReplaceable(&dir, FinalName, &old);
    // A new file gets the usual permissions; an old one's are copied once the file is ours.
    int temp = found < 0 ? -1 : OpenTemp(dir, found == 1 ? 0600 : 0666);
    if (temp < 0) {
        CloseDir(dir);
        return -1;
    }
    if (found == 1) {
        (void)fchown(temp, old.st_uid, old.st_gid);  // only root may give a file away
        if (fchmod(temp, old.st_mode & 0777) != 0) {
            close(temp);
            EndTemp(False);
            return -1;
        }
    }
    return temp;
}

std::FILE *HostCreateOutput(const char *name)
{
    char host[NameSize];
    HostName(name, host);
    int temp = CreateTemp(host);
    if (temp < 0)  // in place, as always: whatever cannot be opened this way is refused
        return OpenStream(host, O_WRONLY | O_CREAT | O_TRUNC, "wb");
    std::FILE *stream = fdopen(temp, "wb");
    if (stream == nullptr) {
        close(temp);
        EndTemp(False);
    }
    return stream;
}

Bool HostKeepOutput(std::FILE *output)
{
    if (!TempExists)
        return std::fclose(output) == 0 ? True : False;
    // On disk before it takes the old file's place: after a crash the final name holds
    // either the old file or the whole new one.
    Bool written = fdatasync(fileno(output)) == 0 ? True : False;
    if (std::fclose(output) != 0)
        written = False;
    return EndTemp(written);
}

void HostDropOutput(std::FILE *output)
{
    (void)std::fclose(output);
    if (TempExists)
        EndTemp(False);
}
