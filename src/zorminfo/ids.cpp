// The identifiers of ids.h; zorminfo(1) lists them, and a test holds the two lists alike.
#include "ids.h"

// The fixed words of each problem, by its kind; the library's ids first.
static const char *const ProblemMessages[] = {
    "",
    "The magic number is not 0x12345678.",
    "The reserved field is not 0.",
    "The code length is not a multiple of 16.",
    "The data length is not a multiple of 16.",
    "The bss length is not a multiple of 16.",
    "The memory size is not a multiple of 16.",
    "The file's length is not what its header asks for.",
    "The memory size is smaller than code, data and bss.",
    "The file has no code and no data.",
    "The code is longer than any conversion gives.",
    "Data, bss, stack and gap are more than any program's data segment gives.",
    "The file is shorter than a ZORM header.",
    "The file is longer than any ZORM file.",
};
// Fails the build when a ProblemKind is added without its line. Entry 0 is the empty text for no
// problem.
static_assert(sizeof ProblemMessages / sizeof ProblemMessages[0] == ProblemKindCount, "one line per problem");

// zorminfo's own two problems get their ids here. Every other kind passes to the library's
// ZormProblemId.
const char *ProblemId(int problem)
{
    if (problem == ProblemHeaderCutShort)
        return "short-header";
    if (problem == ProblemLongerThanAny)
        return "longer-than-any";
    return ZormProblemId(static_cast<ZormProblem>(problem));
}

const char *ProblemMessage(int problem)
{
    // Zero, negative and out-of-range kinds give an empty text, never a read outside the table.
    return problem > 0 && problem < ProblemKindCount ? ProblemMessages[problem] : "";
}

static const char *const DifferenceMessages[] = {
    "",
    "The magic numbers differ.",
    "The reserved fields differ.",
    "The code lengths differ.",
    "The data lengths differ.",
    "The bss lengths differ.",
    "The memory sizes differ.",
    "A byte of the code differs.",
    "A byte of the data differs.",
    "The file lengths differ.",
    "The file is a DOS program, not a ZORM file.",
    "The file is shorter than a ZORM header.",
};
// Holds the table to one line per DifferenceKind, the library's kinds first, then zorminfo's two.
static_assert(sizeof DifferenceMessages / sizeof DifferenceMessages[0] == DifferenceKindCount,
              "one line per difference");

// DifferenceNotZorm and DifferenceCutShort are zorminfo's own. The rest are the library's, from
// ZormDifferenceId.
const char *DifferenceId(int difference)
{
    if (difference == DifferenceNotZorm)
        return "not-zorm";
    if (difference == DifferenceCutShort)
        return "short-header";
    return ZormDifferenceId(static_cast<ZormDifferenceKind>(difference));
}

const char *DifferenceMessage(int difference)
{
    return difference > 0 && difference < DifferenceKindCount ? DifferenceMessages[difference] : "";
}

// The order must follow TroubleKind, since TroubleId indexes this table by kind. TroubleCannotOpen
// is entry 0, so unlike the problem tables, 0 is a real kind here.
static const char *const Troubles[] = {
    "cannot-open", "cannot-read", "directory", "fifo", "socket", "device", "pseudo-file", "not-unicode",
    "changed-while-read", "not-known",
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

// Like TroubleId, any out-of-range error gives an empty text. RunErrorUsage at 0 is a real kind.
const char *RunErrorId(int error)
{
    return error >= 0 && error < RunErrorKindCount ? RunErrors[error] : "";
}
