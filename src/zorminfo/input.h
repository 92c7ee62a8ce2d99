// zorminfo's files: opened for reading only, read at an offset, measured. Only regular files
// are read by name; a name of anything else (a directory, a FIFO, a device, a socket, a file
// of a pseudo file system such as /proc) is said what it is, without being read. Standard
// input may be anything: it is read from its start, as far as the examination needs and
// never past a bound the format gives, and kept in memory that far.
#ifndef ZORMINFO_INPUT_H
#define ZORMINFO_INPUT_H

#include <cstddef>
#include <cstdio>

// The most of standard input any examination reads, when it is not a regular file: past
// the largest header (0xFFFF paragraphs), a load image offset of a relocation's word or of
// the end of the data (0xFFFF paragraphs of code and 0xFFFF bytes of data), and its word.
const long long StreamWindow = 0xFFFF0LL + 0xFFFF0 + 0x10000 + 0x10;

struct Input {
    const char *name;   // as given; "-" is standard input
    std::FILE *file;
    bool seekable;      // a regular file: read where asked, measured without reading
    long long filled;   // not seekable: bytes of it kept in the window (one input at a time)
    bool ended;         // not seekable: its end has been met
    long long length;   // -1 until known
    long long reached;  // seekable: the end of the furthest bytes read
};

// Why a file cannot be examined: its kind (ids.h) and a line.
struct Trouble {
    int kind;  // TroubleKind
    char text[512];
};

// Opens name; false, with trouble filled, for what is not read: a directory, a FIFO, a
// device, a socket, a file of a pseudo file system, a file that cannot be opened, on
// Windows a name that is not Unicode.
bool OpenInput(Input *in, const char *name, Trouble *trouble);
void CloseInput(Input *in);
// Up to len bytes from offset pos into to (offset + len within StreamWindow when the input
// is not seekable); fewer at its end. -1, with trouble filled, when reading fails, or when a
// measured file reads short of its length (it changed while read).
long long ReadInput(Input *in, long long pos, unsigned char *to, long long len, Trouble *trouble);
// The input's length: measured for a file, read to its end for standard input, but no
// further than bound bytes (at most StreamWindow - 1): *longer is then set and the length
// is -1. -2, with trouble filled, when reading fails, or when a file measures shorter than
// the bytes already read from it (it changed while read).
long long InputLength(Input *in, long long bound, bool *longer, Trouble *trouble);
// The length if already known without reading further, else -1.
long long KnownLength(const Input *in);

#endif
