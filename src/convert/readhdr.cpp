// Input analysis: is the MZ file exportable, and where do its code and data lie? The rules
// and their order are the format library's (src/zorm); here they meet the input file.
#include "convert.h"

#include <initializer_list>

#include "zorm/zorm.h"

// The failure that exe2zorm reports for each misfit of the input, and the reason it gives.
static void Refuse(ZormMisfit misfit, const long long *v)
{
    switch (misfit) {
    case ZormNotMz: Why(RsnNotMz, v[0], v[1]); Error(ErrNotDosExe);
    case ZormRelocations: Why(RsnRelocations, v[0]); Error(ErrFarPointers);
    case ZormEntry: Why(RsnEntry, v[0], v[1]); Error(ErrNotZorm);
    case ZormNoZorm: Why(RsnNoZorm); Error(ErrNotZorm);
    case ZormCode64kB: Why(RsnCode64kB, v[0], v[1]); Error(ErrCode64kB);
    case ZormBssBeforeData: Why(RsnBssBeforeData, v[0], v[1]); Error(ErrBadInfo);
    case ZormEmpty: Why(RsnEmpty); Error(ErrBadInfo);
    case ZormPastImage: Why(RsnPastImage, v[0], v[1], v[2], v[3]); Error(ErrBadInfo);
    case ZormData64kB: Why(RsnData64kB, v[0], v[1], v[2], v[3]); Error(ErrData64kB);
    default: break;  // the short reads are found by ReadBlock and StartOutput
    }
}

// Each check in turn; the first that fails ends the conversion.
static void Check(const ZormProgram *program, std::initializer_list<ZormMisfit> checks)
{
    long long v[4];
    for (ZormMisfit check : checks)
        if (ZormCheck(program, check, v) == ZormYes)
            Refuse(check, v);
}

void ReadDosHeader()
{
    ZormProgram program;
    ReadBlock(0, ZORM_MZ_HEADER_BYTES);
    // The length is not asked for: the checks made here need none. StackLen is at most
    // 0xFFFFFFF0 (CommandLine refuses more), so the header is always read.
    (void)ZormReadMzHeader(&program, Buffer, ZORM_MZ_HEADER_BYTES, -1, StackLen);
    Check(&program, {ZormNotMz, ZormRelocations, ZormEntry});

    ReadBlock(program.HdrSize, ZORM_INFO_BLOCK_BYTES);
    (void)ZormReadInfoBlock(&program, Buffer, ZORM_INFO_BLOCK_BYTES);
    Check(&program, {ZormNoZorm, ZormCode64kB, ZormBssBeforeData, ZormEmpty, ZormPastImage,
                     ZormData64kB});
    HdrSize = program.HdrSize;
    CodeStart = program.CodeStart;
    CodeLen = program.CodeLen;
    DataStart = program.DataStart;
    DataLen = program.DataLen;
    BssLen = program.BssLen;
}
