// The short identifiers that zorminfo gives beside its texts, for scripts: each misfit of a
// program, problem of a ZORM file, difference found by --verify and trouble has one, and
// zorminfo(1) lists them all. An identifier, once given, keeps its meaning. Those of the
// library's answers are the library's own (zorm.h); these add what only zorminfo meets.
#ifndef ZORMINFO_IDS_H
#define ZORMINFO_IDS_H

#include "zorm/zorm.h"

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

// How a file differs from the reference of --verify: the library's differences, then two
// of zorminfo's own, for files the library does not compare.
enum DifferenceKind {
    DifferenceNotZorm = ZormDifferenceCount,  // a DOS program
    DifferenceCutShort,                       // fewer than 24 bytes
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
    TroubleChanged,   // the file changed while read: it read short, or longer than measured
    TroubleNotKnown,  // an answer the library cannot give from what was read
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
