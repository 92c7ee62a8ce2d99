// What zorminfo finds in a file: read once into a record, which report.h prints in any of
// its forms. The reference of --verify is read here too.
#ifndef ZORMINFO_EXAMINE_H
#define ZORMINFO_EXAMINE_H

#include <cstdint>

#include "ids.h"
#include "input.h"
#include "zorm/zorm.h"

// The longest file a ZORM header can ask for and still be consistent: 65520 bytes of code,
// 65552 of data (each limit rounded up to 16). A stream is read no further than one byte
// past it.
const long long LongestZorm = ZORM_HEADER_BYTES + 65520LL + 65552LL;

enum FileKind { KindProgram, KindZorm, KindOther, KindUnreadable };

// A misfit, problem or difference: its kind (ZormMisfit, ProblemKind or DifferenceKind)
// and its words with their values.
struct Finding {
    int kind;
    char reason[ZORM_REASON_BYTES];
};

const int MostFindings = 16;

struct Examined {
    const char *name;
    FileKind kind;
    long long length;  // -1 when not known
    bool longer;       // a stream longer than LongestZorm, read no further
    Trouble trouble;   // KindUnreadable
    unsigned char first[4];
    int firstCount;    // bytes of first the file has
    // A program: whether the file holds its 28-byte header, the header as read, the fields
    // of the header the library does not read, and the first relocation.
    bool headerRead;
    ZormProgram program;
    uint16_t lastPageBytes, pages, headerParas, minExtra, maxExtra, ss, sp, checksum, relocationTable,
        overlay;
    bool relocationRead;  // the entry of the relocation table is in the file
    uint16_t relocationOffset, relocationSegment;
    long long relocationFileOffset;
    bool relocationWordRead;
    uint16_t relocationWord;  // the word it patches
    // A ZORM file, whole header read.
    bool zormHeaderRead;
    ZormFile zorm;
    // A program's misfits or a ZORM file's problems, in order.
    Finding findings[MostFindings];
    int findingCount;
    // With --verify: compared (the file is no trouble), and how it differs.
    bool compared;
    Finding differences[MostFindings];
    int differenceCount;
};

// The reference of --verify: a program as exe2zorm converts it, or a ZORM file.
struct Reference {
    const char *name;
    bool isZorm;
    unsigned char header[ZORM_HEADER_BYTES];
    long long codeLen, dataLen;  // the bytes compared: the padding after the data is not
    long long length;            // the whole file's
};

// Reads name into e with the stack and gap of -s; ref is null without --verify.
void Examine(const char *name, uint32_t stackLen, const Reference *ref, Examined *e);

// Reads the reference of --verify; false, with the run's error kind and a line, when
// it cannot serve.
bool ReadReference(const char *name, uint32_t stackLen, Reference *ref, int *error, char *text,
                   std::size_t size);

#endif
