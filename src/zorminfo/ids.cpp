// The identifiers of ids.h; zorminfo(1) lists them, and a test holds the two lists alike.
#include "ids.h"

const char *MisfitId(ZormMisfit m)
{
    switch (m) {
    case ZormFits:
    case ZormMisfitCount: break;
    case ZormShortHeader: return "header-cut-short";
    case ZormNotMz: return "not-mz";
    case ZormRelocations: return "relocations";
    case ZormEntry: return "entry-not-zero";
    case ZormShortBlock: return "block-cut-short";
    case ZormNoZorm: return "no-zorm-block";
    case ZormCode64kB: return "code-too-long";
    case ZormBssBeforeData: return "bss-before-data";
    case ZormEmpty: return "empty";
    case ZormPastImage: return "past-image";
    case ZormData64kB: return "data-too-long";
    case ZormShortCode: return "code-cut-short";
    case ZormShortData: return "data-cut-short";
    }
    return "";
}

static const struct {
    const char *id, *message;
} Problems[] = {
    {"", ""},
    {"bad-magic", "The magic number is not 0x12345678."},
    {"reserved-set", "The reserved field is not 0."},
    {"code-unaligned", "The code length is not a multiple of 16."},
    {"data-unaligned", "The data length is not a multiple of 16."},
    {"bss-unaligned", "The bss length is not a multiple of 16."},
    {"memory-unaligned", "The memory size is not a multiple of 16."},
    {"length-mismatch", "The file's length is not what its header asks for."},
    {"memory-too-small", "The memory size is smaller than code, data and bss."},
    {"no-code-no-data", "The file has no code and no data."},
    {"code-too-long", "The code is longer than any conversion gives."},
    {"data-too-long", "Data, bss and stack are longer than any conversion gives."},
    {"header-cut-short", "The file is shorter than a ZORM header."},
    {"longer-than-any", "The file is longer than any ZORM file."},
};
static_assert(sizeof Problems / sizeof Problems[0] == ProblemKindCount, "one line per problem");

const char *ProblemId(int problem)
{
    return problem > 0 && problem < ProblemKindCount ? Problems[problem].id : "";
}

const char *ProblemMessage(int problem)
{
    return problem > 0 && problem < ProblemKindCount ? Problems[problem].message : "";
}

static const struct {
    const char *id, *message;
} Differences[] = {
    {"not-zorm", "The file is a DOS program, not a ZORM file."},
    {"cut-short", "The file is shorter than a ZORM header."},
    {"magic-number", "The magic numbers differ."},
    {"reserved-field", "The reserved fields differ."},
    {"code-length", "The code lengths differ."},
    {"data-length", "The data lengths differ."},
    {"bss-length", "The bss lengths differ."},
    {"memory-size", "The memory sizes differ."},
    {"code-byte", "A byte of the code differs."},
    {"data-byte", "A byte of the data differs."},
    {"file-length", "The file lengths differ."},
};
static_assert(sizeof Differences / sizeof Differences[0] == DifferenceKindCount, "one line per difference");

const char *DifferenceId(int difference)
{
    return difference >= 0 && difference < DifferenceKindCount ? Differences[difference].id : "";
}

const char *DifferenceMessage(int difference)
{
    return difference >= 0 && difference < DifferenceKindCount ? Differences[difference].message : "";
}

static const char *const Troubles[] = {
    "cannot-open", "cannot-read", "directory", "fifo", "socket", "device", "pseudo-file", "not-unicode",
};
static_assert(sizeof Troubles / sizeof Troubles[0] == TroubleKindCount, "one identifier per trouble");

const char *TroubleId(int trouble)
{
    return trouble >= 0 && trouble < TroubleKindCount ? Troubles[trouble] : "";
}

static const char *const RunErrors[] = {
    "usage", "reference-unreadable", "reference-misfit", "reference-inconsistent", "reference-other",
};
static_assert(sizeof RunErrors / sizeof RunErrors[0] == RunErrorKindCount, "one identifier per error");

const char *RunErrorId(int error)
{
    return error >= 0 && error < RunErrorKindCount ? RunErrors[error] : "";
}
