/*
 * Builds MZ test inputs, the texts the tool is expected to print, and the file helpers the tests
 * use. MzFile::Build fills a buffer with PatternByte values, writes the information block after
 * the header, then the header fields over it, and cuts the result to fileLen. Table, ErrorText,
 * Banner, Usage and HexDump give the texts that the tool's output is compared with. TempDir gives
 * each test a scratch directory. WriteFile, ReadFile, ListDir and Listing fill it and describe it,
 * so a test can compare it before and after a run.
 */
#include "support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

// 131 is odd, so the first 256 offsets give 256 different bytes; the /251 term adds one more every
// 251 bytes, so the pattern does not simply repeat every 256. Offset 0 gives 1, offset 1 gives
// 132, offset 2 gives 263, which wraps to 7.
std::uint8_t PatternByte(std::size_t fileOffset)
{
    return static_cast<std::uint8_t>(fileOffset * 131 + fileOffset / 251 + 1);
}

// Little-endian 16 bits, low byte first; a field whose two bytes do not both fit in b is dropped
// whole, so a cut-short file simply lacks it.
static void PutWord(Bytes &b, std::size_t at, long value)
{
    if (at + 1 < b.size()) {
        b[at] = static_cast<std::uint8_t>(value);
        b[at + 1] = static_cast<std::uint8_t>(value >> 8);
    }
}

Bytes MzFile::Build() const
{
    std::size_t hdrSize = static_cast<std::size_t>(hdrParas) * 16;
    // With the defaults the image is 2 * 16 + 20 = 52 bytes and total is 32 + 52 = 84.
    long image = imageLen >= 0 ? imageLen : codeParas * 16 + dataLen;
    std::size_t total = hdrSize + static_cast<std::size_t>(image);
    std::size_t length = fileLen >= 0 ? static_cast<std::size_t>(fileLen) : total;

    // At least hdrSize + 14 bytes, so the block's writes (up to hdrSize + 13) fit even when
    // fileLen is shorter; the resize at the end cuts them away again.
    Bytes b(std::max(length, hdrSize + 14));
    for (std::size_t i = 0; i < b.size(); i++)
        b[i] = PatternByte(i);

    // The information block, behind a short jump over it.
    b[hdrSize] = 0xEB;
    // The jump's offset of 12 counts from hdrSize + 2, so it lands at hdrSize + 14, just past the
    // block's last word.
    b[hdrSize + 1] = 0x0C;
    // Only the first 4 characters are used; a shorter string leaves pattern bytes in the rest of
    // the block.
    for (std::size_t i = 0; i < zorm.size() && i < 4; i++)
        b[hdrSize + 4 + i] = static_cast<std::uint8_t>(zorm[i]);
    PutWord(b, hdrSize + 8, codeParas);
    PutWord(b, hdrSize + 10, dataLen);
    PutWord(b, hdrSize + 12, bssEnd);

    // The header last: where it and the block overlap, the header wins.
    if (b.size() < 28)
        b.resize(28);
    for (std::size_t i = 0; i < signature.size() && i < 2; i++)
        b[i] = static_cast<std::uint8_t>(signature[i]);
    // For total 84: lastPageBytes 84 and pages 1; for total 1024: lastPageBytes 0 and pages 2.
    PutWord(b, 2, lastPageBytes >= 0 ? lastPageBytes : static_cast<long>(total % 512));
    PutWord(b, 4, pages >= 0 ? pages : static_cast<long>((total + 511) / 512));
    PutWord(b, 6, relocs);
    PutWord(b, 8, hdrParas);
    // The entry's low half (IP) goes at offset 20 and its high half (CS) at 22.
    PutWord(b, 20, entry & 0xFFFF);
    PutWord(b, 22, entry >> 16);

    // b already holds max(length, hdrSize + 14) pattern bytes and is only ever grown to 28, so
    // this resize only cuts bytes away; bytes kept past the header stay pattern bytes, not zeros.
    b.resize(length);
    return b;
}

const char *const Banner =
    "\nEXE2ZORM Version 0.6 - conversion utility, (C) 2026 the EXE2ZORM authors\n\n";

const char *const Usage =
    "Usage:\n"
    "\n"
    "   EXE2ZORM [-s#] input [ output ]\n"
    "\n"
    "      where:\n"
    "\n"
    "        input   -  filename of DOS EXE program linked with special ZORM\n"
    "                   startup code - C0S.OBJ (default extension is .EXE)\n"
    "\n"
    "        output  -  filename of ZORM executable file, it is the same as input\n"
    "        \t   filename without extension by default\n"
    "\n"
    "          -s#   -  set stack+gap size in output file ( # stands for a number\n"
    "         \t   in C-format - decimal, hexadecimal or octal)\n"
    "\n";

std::string ErrorText(const std::string &message)
{
    return "Error: " + message + "\n\n";
}

std::string Table(long code, long codeLen, long data, long dataLen, long bss, long bssLen,
                  long stack)
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  "                    Segment   Start(image offset)  Lenght\n"
                  "                   --------------------------------------\n"
                  "                    CODE       %8ld            %5ld\n"
                  "                    DATA       %8ld            %5ld\n"
                  "                    BSS        %8ld            %5ld\n"
                  "                    STACK + GAP    ----            %5ld\n",
                  code, codeLen, data, dataLen, bss, bssLen, stack);
    return text;
}

const char *const MzFileTable =
    "                    Segment   Start(image offset)  Lenght\n"
    "                   --------------------------------------\n"
    "                    CODE             24               32\n"
    "                    DATA             56               32\n"
    "                    BSS              88               80\n"
    "                    STACK + GAP    ----             4096\n";

// The header (code 32, data 32, uninitialised data 80, memory 4240), the code from the
// information block on, the 20 data bytes, and 12 bytes of padding that repeat the data's
// first 12.
const char *const MzFileOutput =
    "0000: 78 56 34 12 00 00 00 00 20 00 00 00 20 00 00 00\n"
    "0010: 50 00 00 00 90 10 00 00 eb 0c 67 ea 5a 4f 52 4d\n"
    "0020: 02 00 14 00 64 00 8b 0e 91 14 97 1a 9d 20 a3 26\n"
    "0030: a9 2c af 32 b5 38 bb 3e c1 44 c7 4a cd 50 d3 56\n"
    "0040: d9 5c df 62 e5 68 eb 6e f1 74 f7 7a c1 44 c7 4a\n"
    "0050: cd 50 d3 56 d9 5c df 62\n";

// Each line but the first starts with its newline, and one final newline ends the text, so an
// empty input gives "". With 17 bytes: "0000: " and 16 bytes, a newline, then "0010: " and 1 byte,
// and a newline.
std::string HexDump(const Bytes &bytes)
{
    std::string text;
    for (std::size_t at = 0; at < bytes.size(); at++) {
        char word[32];
        if (at % 16 == 0) {
            std::snprintf(word, sizeof word, "%s%04zx:", at == 0 ? "" : "\n", at);
            text += word;
        }
        std::snprintf(word, sizeof word, " %02x", bytes[at]);
        text += word;
    }
    return bytes.empty() ? text : text + "\n";
}

// mkdtemp replaces the XXXXXX in place, so the name needs a writable, NUL-ended buffer; a failure
// throws instead of leaving path empty.
TempDir::TempDir()
{
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/exe2zorm-test-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path = name.data();
}

// lstat does not follow links, so a symbolic link is unlinked and never followed. chmod 0700 comes
// before the listing, so a directory left unreadable or unwritable can still be emptied. Each
// failure is ignored.
static void RemoveTree(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        chmod(path.c_str(), 0700);
        for (const std::string &name : ListDir(path))
            RemoveTree(path + "/" + name);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

TempDir::~TempDir()
{
    RemoveTree(path);
}

// Truncates any earlier contents; a failure to open or to write throws.
void WriteFile(const std::string &path, const Bytes &bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

// Every extended attribute of path itself, " [name=value;...]", or "" where it has none.
static std::string Attributes(const std::string &path)
{
    // llistxattr returns NUL-separated names. A negative result, from an error or a list over 4096
    // bytes, ends the loop at once; a value that cannot be read shows as empty.
    char names[4096], value[4096];
    ssize_t len = llistxattr(path.c_str(), names, sizeof names);
    std::string text;
    for (const char *name = names; len > 0 && name < names + len; name += std::strlen(name) + 1) {
        ssize_t size = lgetxattr(path.c_str(), name, value, sizeof value);
        text += std::string(name) + "=" + std::string(value, size > 0 ? static_cast<std::size_t>(size) : 0) + ";";
    }
    return text.empty() ? "" : " [" + text + "]";
}

std::string Listing(const std::string &path)
{
    std::string lines;
    for (const std::string &name : ListDir(path)) {
        std::string full = path + "/" + name;
        struct stat st;
        if (lstat(full.c_str(), &st) != 0)
            continue;
        char line[160];
        // The octal mode keeps the file type bits, so type and permissions show in one field.
        std::snprintf(line, sizeof line, " %06o owner %u:%u inode %llu links %lu%s",
                      static_cast<unsigned>(st.st_mode), static_cast<unsigned>(st.st_uid),
                      static_cast<unsigned>(st.st_gid), static_cast<unsigned long long>(st.st_ino),
                      static_cast<unsigned long>(st.st_nlink), Attributes(full).c_str());
        lines += name + line;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t len = readlink(full.c_str(), target, sizeof target);
            lines += " -> " + std::string(target, len > 0 ? static_cast<std::size_t>(len) : 0) + "\n";
        } else if (S_ISDIR(st.st_mode)) {
            lines += "\n";
            std::string inner = Listing(full);
            // Each line of the subdirectory's own listing gets "name/" in front, so nested entries
            // carry their whole relative path.
            for (std::size_t at = 0; at < inner.size();) {
                std::size_t end = inner.find('\n', at) + 1;
                lines += name + "/" + inner.substr(at, end - at);
                at = end;
            }
        } else if (!S_ISREG(st.st_mode)) {
            // A FIFO or a device is never read: that could wait for ever, or take bytes
            // that a test reads itself.
            std::snprintf(line, sizeof line, " modified %lld.%09ld\n",
                          static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
            lines += line;
        } else {
            // FNV-1a's 64-bit offset basis and prime: the contents are compared through their
            // hash, without being kept in the listing.
            std::uint64_t hash = 14695981039346656037u;  // FNV-1a
            Bytes bytes = ReadFile(full);
            for (std::uint8_t b : bytes)
                hash = (hash ^ b) * 1099511628211u;
            std::snprintf(line, sizeof line, " %zu bytes %016llx modified %lld.%09ld\n",
                          bytes.size(), static_cast<unsigned long long>(hash),
                          static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
            lines += line;
        }
    }
    return lines;
}

// A missing or unreadable file leaves the stream failed, and the iterators then yield no bytes, so
// the result is empty.
Bytes ReadFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Sorted, so the results do not depend on readdir's order; a directory that cannot be opened gives
// an empty list.
std::vector<std::string> ListDir(const std::string &path)
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(path.c_str())) {
        while (struct dirent *entry = readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}
