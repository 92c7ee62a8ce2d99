// What zorminfo finds in a file: read once into a record, which report.h prints in any of
// its forms. The reference of --verify is read here too.
#ifndef ZORMINFO_EXAMINE_H
#define ZORMINFO_EXAMINE_H

#include <cstdint>

#include "ids.h"
#include "input.h"
#include "zorm/zorm.h"

// The longest file a consistent ZORM header can ask for. A stream is read no further than
// one byte past it.
const long long LongestZorm = ZORM_MOST_IMAGE;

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
    // A program: whether the file holds its 28-byte header, and what the library read of
    // it (the relocation's entry and word included, where the file holds them).
    bool headerRead;
    ZormProgram program;
    ZormAnswer fits;  // the library's ZormFits; never ZormUnknown in a report (that is trouble)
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

// The reference of --verify: a program as exe2zorm converts it, or a ZORM file; its bytes
// from its start, as far as the comparison needs them.
struct Reference {
    const char *name;
    bool isZorm;
    uint32_t stackLen;  // a program's -s
    long long codeLen;  // the code's length in the ZORM file
    long long len;      // the bytes kept
};

// Reads name into e with the stack and gap of -s; ref is null without --verify.
void Examine(const char *name, uint32_t stackLen, const Reference *ref, Examined *e);

// Reads the reference of --verify; false, with the run's error kind and a line, when
// it cannot serve.
bool ReadReference(const char *name, uint32_t stackLen, Reference *ref, int *error, char *text,
                   std::size_t size);

#endif
