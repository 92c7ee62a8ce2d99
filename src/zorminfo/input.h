// zorminfo's files: opened for reading only, read at an offset, measured. A named file must
// be a regular file, a FIFO or a pipe; standard input may be anything. A FIFO or a pipe is
// read from its start as far as the examination needs and kept in memory that far.
#ifndef ZORMINFO_INPUT_H
#define ZORMINFO_INPUT_H

#include <cstddef>
#include <cstdio>

// The most any examination reads: the whole of the largest program that can be converted
// (a header of 0xFFFF paragraphs, then code and data), and of the largest ZORM file
// compared with it.
const long long InputWindow = 0xFFFF0 + 0x10000 + 0x10000;

struct Input {
    const char *name;   // as given; "-" is standard input
    std::FILE *file;
    bool seekable;      // a regular file: read where asked, measured without reading
    long long filled;   // not seekable: bytes of it kept in the window (one input at a time)
    bool ended;         // not seekable: its end has been met
    long long length;   // -1 until known
};

// Opens name; false, with a line in problem, for what cannot be read (a directory, a device
// or a socket by name, a file that cannot be opened, on Windows a name that is not Unicode).
bool OpenInput(Input *in, const char *name, char *problem, std::size_t size);
void CloseInput(Input *in);
// Up to len bytes from offset pos into to (offset + len within InputWindow when the input
// is not seekable); fewer at its end. -1, with a line in problem, when reading fails.
long long ReadInput(Input *in, long long pos, unsigned char *to, long long len, char *problem,
                    std::size_t size);
// The input's length: measured for a file, read to its end for a pipe. -1, with a
// line in problem, when that fails.
long long InputLength(Input *in, char *problem, std::size_t size);
// The length if already known without reading further, else -1.
long long KnownLength(const Input *in);

#endif
