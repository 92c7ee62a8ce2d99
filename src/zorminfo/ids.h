// The short identifiers that zorminfo gives beside its texts, for scripts: each misfit of a
// program, problem of a ZORM file, difference found by --verify and trouble has one, and
// zorminfo(1) lists them all. An identifier, once given, keeps its meaning.
#ifndef ZORMINFO_IDS_H
#define ZORMINFO_IDS_H

#include "zorm/zorm.h"

// A misfit's identifier; several share exe2zorm's message ("Can't read input file.").
const char *MisfitId(ZormMisfit m);

// The problems of a ZORM file: the library's, then two of zorminfo's own, which need the
// file itself.
enum ProblemKind {
    ProblemHeaderCutShort = ZormProblemCount,  // fewer than 24 bytes
    ProblemLongerThanAny,                      // a stream past the longest ZORM file
    ProblemKindCount
};
const char *ProblemId(int problem);
// The problem's fixed words, the same for every file.
const char *ProblemMessage(int problem);

// How a file differs from the reference of --verify, in the file's order.
enum DifferenceKind {
    DifferenceNotZorm,     // a DOS program
    DifferenceCutShort,    // fewer than 24 bytes
    DifferenceMagic,
    DifferenceReserved,
    DifferenceCode,        // the header's code length
    DifferenceData,
    DifferenceBss,
    DifferenceMemory,
    DifferenceCodeByte,
    DifferenceDataByte,
    DifferenceLength,
    DifferenceKindCount
};
const char *DifferenceId(int difference);
const char *DifferenceMessage(int difference);

// Why a file cannot be examined.
enum TroubleKind {
    TroubleCannotOpen,
    TroubleCannotRead,
    TroubleDirectory,
    TroubleFifo,
    TroubleSocket,
    TroubleDevice,
    TroublePseudoFile,
    TroubleNotUnicode,
    TroubleKindCount
};
const char *TroubleId(int trouble);

// Why a run could not start.
enum RunErrorKind {
    RunErrorUsage,
    RunErrorReferenceUnreadable,  // the reference of --verify cannot be read
    RunErrorReferenceMisfit,      // a program that exe2zorm does not convert
    RunErrorReferenceInconsistent,
    RunErrorReferenceOther,       // neither a program nor a ZORM file
    RunErrorKindCount
};
const char *RunErrorId(int error);

#endif
