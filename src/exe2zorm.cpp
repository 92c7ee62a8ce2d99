// EXE2ZORM: converts a DOS MZ executable linked with the ZORM start-up code
// into a ZORM executable.
#include "cmdline/cmdline.h"
#include "convert/convert.h"
#include "exe2zorm.h"
#include "host/hostfile.h"

int main(int argc, char **argv)
{
    HostPrepareStreams();
    std::printf("\nEXE2ZORM Version 0.6 - conversion utility, (C) 2026 the EXE2ZORM authors\n\n");
    if (!CommandLine(argc, argv)) {
        Help();
        ShowWhy();
        return 0;
    }
    OpenFiles(InFName, OutFName);
    ReadDosHeader();
    ShowValues();
    WriteZormHeader();
    WriteZormSegs();
    if (!CloseFiles(True))
        Error(ErrWriteF);
    return 0;
}
