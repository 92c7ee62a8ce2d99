// The output, on every host. A new file, and an old one that a new file can stand in for,
// is written to a temporary beside it that takes the final name only once the conversion
// has succeeded. Anything else is written in place; a regular file there keeps its bytes
// until writing starts, and room for the whole output is reserved before its first byte
// changes. What only the system can do is asked of the host (host.h).
#include <cstdio>
#include <cstring>

#include "host.h"
#include "output.h"

// How the output is to be written.
enum Way {
    WayRefused,    // not at all: "Can't open output file."
    WayNew,        // through a temporary that takes a name nothing has yet
    WayReplace,    // through a temporary that takes the old file's place and all it had
    WayInPlace,    // into the file where it stands
    WayOwnStream,  // into our own standard output or error, where it stands
};

// Numbers of the policy: how often a name that another file has just taken is examined
// again; how often, and how many milliseconds apart, a lock is tried again; how many fresh
// names the temporary is tried under.
const int ReExaminations = 5;
const int LockTries = 40;
const int LockPause = 50;
const int TempTries = 100;

static Way OutWay = WayRefused;
static Bool CutOnFailure = False;  // written in place from its start, to be cut if it fails

static Bool Temporary()
{
    return (OutWay == WayNew || OutWay == WayReplace) ? True : False;
}

// How an existing file is to be written: the rules for directories where others may put
// names first; devices, FIFOs, files with other names and files that no rename can replace
// are written in place; a file that could never be written is never replaced either.
static Way WayForFile(const OldFile *old)
{
    if (old->directory) {
        Why(RsnDirectory);
        return WayRefused;
    }
    if (old->socket) {
        Why(RsnSocket);
        return WayRefused;
    }
    if (!HostMayUseThere())
        return WayRefused;
    if (!old->regular || old->names != 1)
        return WayInPlace;
    if (!HostMayWrite())
        return WayRefused;
    return old->pinned ? WayInPlace : WayReplace;
}

Bool OutputFind(const char *name)
{
    OldFile old {};
    Found found = HostExamineOutput(name, &old);
    // A file with no name left is one that another has just taken the place of, as
    // conversions into one output at the same moment do: the name is examined again, a
    // few times at most, rather than the file taken for one with several names.
    for (int tries = 0; found == FoundFile && old.names == 0 && tries < ReExaminations; tries++)
        found = HostExamineAgain(&old);
    // Still no name: writing the file in place would put the output where no name leads.
    if (found == FoundFile && old.names == 0) {
        Why(RsnSwapped);
        found = FoundRefused;
    }
    switch (found) {
    case FoundRefused:
        OutWay = WayRefused;
        break;
    case FoundNothing:
        OutWay = WayNew;
        break;
    case FoundFile:
        OutWay = WayForFile(&old);
        break;
    case FoundInPlace:
        OutWay = WayInPlace;
        break;
    case FoundOwnStream:
        OutWay = WayOwnStream;
        break;
    }
    if (OutWay == WayRefused)
        HostForgetOutput();
    return OutWay == WayRefused ? False : True;
}

Bool OutputIsInput(std::FILE *input)
{
    if (OutWay == WayNew)
        return False;
    int error = 0;
    int same = HostIsInput(input, &error);
    if (same < 0) {
        WhyError(RsnCompare, error);  // nothing is written that might be the input
        return True;
    }
    if (same == 0)
        return False;
    Why(RsnSameFile);
    return True;
}

// ".exe2zorm-" and letters nobody can predict. The temporary is made exclusively under it
// in any case: a name that is taken, by chance or by one who guessed it, only costs
// another try.
int FreshTempName(char *name)
{
    const char prefix[] = ".exe2zorm-";
    const std::size_t at = sizeof prefix - 1, count = TempNameSize - 1 - at;
    unsigned char bytes[TempNameSize];
    int error = HostUnpredictableBytes(bytes, count);
    if (error != 0)
        return error;
    const char *letters = HostNameLetters();
    std::size_t kinds = std::strlen(letters);
    std::memcpy(name, prefix, at);
    for (std::size_t i = 0; i < count; i++)
        name[at + i] = letters[bytes[i] % kinds];
    name[at + count] = '\0';
    return 0;
}

// The temporary under a fresh name: 0, the system's error, or -1 (Why says why).
// Interruptions wait while it is made, until the host knows to remove it.
static int MakeTemp(Bool replacing)
{
    int error = 0;
    HostHoldInterruptions();
    for (int tries = 0; tries < TempTries; tries++) {
        char name[TempNameSize];
        error = FreshTempName(name);
        if (error == 0)
            error = HostMakeTemp(name, replacing);
        if (error <= 0 || !HostNameTaken(error))
            break;
    }
    HostReleaseInterruptions();
    return error;
}

// The temporary with what it must carry, as a stream; or null, saying why, with way WayInPlace
// where the old file is to be written in place instead.
static std::FILE *TempOutput(Way *way)
{
    Bool replacing = *way == WayReplace ? True : False;
    int error = MakeTemp(replacing);
    if (error != 0) {
        // The old file is written in place only where the directory takes no new file.
        if (replacing && error > 0 && HostNoNewFileThere(error))
            *way = WayInPlace;
        else if (error > 0)
            WhyError(RsnMakeTemp, error);
        return nullptr;
    }
    Carried carried = HostCarryOver(replacing);
    // Conversions into one output at the same moment: another one's file has taken the
    // name since it was examined. That one is examined, a few times at most.
    for (int tries = 0; carried == CarriedStale && tries < ReExaminations; tries++) {
        OldFile old {};
        if (HostExamineAgain(&old) != FoundFile || WayForFile(&old) != WayReplace) {
            Why(RsnSwapped);
            carried = CarriedFailed;
        } else {
            carried = HostCarryOver(True);
        }
    }
    if (carried == CarriedAll)
        return HostTempStream();
    HostDropTemp();
    if (carried == CarriedNot)
        *way = WayInPlace;  // CarriedStale, still, fails as CarriedFailed does
    return nullptr;
}

std::FILE *OutputCreate()
{
    Way way = OutWay;
    std::FILE *stream = nullptr;
    if (way == WayNew || way == WayReplace)
        stream = TempOutput(&way);
    if (way == WayInPlace || way == WayOwnStream)
        stream = HostOpenInPlace();
    OutWay = way;
    if (stream == nullptr)
        HostForgetOutput();
    return stream;
}

Bool OutputStart(std::FILE *output, DWord length)
{
    if (Temporary())
        return True;
    if (OutWay == WayOwnStream) {
        // The table first, where both go to the same place.
        (void)std::fflush(stdout);
        return True;
    }
    // Two conversions into one file written in place would mix their bytes: the later one
    // waits for the earlier, then writes its whole output over it; the lock is tried again
    // for two seconds, as long as a conversion takes many times over.
    int error = HostTryLock(output);
    for (int tries = 0; error != 0 && tries < LockTries; tries++) {
        HostPause(LockPause);
        error = HostTryLock(output);
    }
    if (error != 0) {
        Why(RsnLocked);
        return False;
    }
    OutputNow now {};
    error = HostLookAtOpen(output, &now);
    if (error != 0) {
        WhyError(RsnReserve, error, length);
        return False;
    }
    if (!now.regular)
        return True;
    // A regular file written in place gives up no byte unless all of them can be written:
    // within the file-size limit, and with room reserved for them (on a file system that
    // takes no reservation, with room seen free for them). Reserving changes no byte.
    error = HostSizeLimit(length);
    if (error != 0) {
        WhyError(RsnReserve, error, length);
        return False;
    }
    // A file that its host can tell has no holes, as long as the new one, has its room
    // already, and is not reserved again, which would move its time stamp for nothing.
    Bool hasRoom = (now.size >= static_cast<long long>(length) && now.allocated >= now.size) ? True : False;
    // Writing starts with the reservation, which may move the time stamps even where it
    // fails: from here an interruption, or a failure, puts them back until the file is cut
    // to the new length; from then on an interruption cuts it to what was written.
    // Interruptions wait while the one turns into the other. A file whose time stamps could
    // not be put back (another user's) is not reserved at all: its room is looked at instead.
    Bool reserve = (!hasRoom && HostTimesRestorable()) ? True : False;
    if (!hasRoom && !reserve) {
        error = HostRoomFor(output, length);
        if (error != 0) {
            WhyError(RsnReserve, error, length);
            return False;
        }
    }
    HostHoldInterruptions();
    HostRestoreTimesOnInterruption(output);
    TReason failed = RsnNone;
    if (reserve) {
        error = HostReserve(output, length);
        if (error != 0)
            failed = RsnReserve;
    }
    if (failed == RsnNone && HostInterruptionPending()) {
        HostReleaseInterruptions();  // it puts the time stamps back and ends the run
        HostHoldInterruptions();
    }
    if (failed == RsnNone && now.size > static_cast<long long>(length)) {
        // A longer old file is cut to the new length first, keeping the room: the writes
        // then end exactly at its end, and once they have all succeeded no cut is left to fail.
        error = HostCut(output, length);
        if (error != 0)
            failed = RsnCut;
    }
    if (failed != RsnNone) {
        HostPutTimesBack(output);
        HostForgetOnInterruption();
        HostReleaseInterruptions();
        WhyError(failed, error, failed == RsnReserve ? static_cast<long long>(length) : 0);
        return False;
    }
    HostCutOnInterruption(output);
    CutOnFailure = True;
    HostReleaseInterruptions();
    return True;
}

// A file written in place that a failure interrupts loses what followed the bytes written:
// never new bytes followed by old ones.
static void CutToWritten(std::FILE *output)
{
    if (!CutOnFailure)
        return;
    CutOnFailure = False;
    int error = HostCutToWritten(output);
    HostForgetOnInterruption();
    if (error != 0)
        TellAboutOutput(RsnCutToWritten, "", error);  // new bytes are followed by old ones
}

Bool OutputKeep(std::FILE *output)
{
    if (!Temporary()) {
        // Written in place to its whole length: nothing is left to cut. Set-ID bits that
        // the writes cleared come back where they may; a failure to do so loses no byte
        // and fails nothing.
        // Its writes are on disk before success is reported, as a replacement's are: a
        // failure to write them back is the run's failure.
        Bool flushed = True;
        if (CutOnFailure) {
            CutOnFailure = False;
            HostForgetOnInterruption();
            int error = HostFlushInPlace(output);
            if (error != 0) {
                WhyError(RsnFlush, error);
                flushed = False;
            }
        }
        HostGiveSetIdBitsBack(output);
        Bool kept = std::fclose(output) == 0 ? True : False;
        if (!kept && flushed)
            WhyError(RsnClose, HostLastError());
        kept = (kept && flushed) ? True : False;
        HostForgetOutput();
        return kept;
    }
    Bool kept = HostFinishTemp();
    if (kept) {
        // Once the name is taken the run has succeeded: an interruption after that could
        // only report a failure that did not happen, so they are held off for good, and
        // the table is out before, so that nothing is left to write but at exit.
        (void)std::fflush(stdout);
        HostHoldInterruptionsForGood();
        int error = HostCommit();
        if (error != 0) {
            if (error > 0)
                WhyError(RsnRename, error);
            HostLetInterruptionsThrough();
            kept = False;
        }
    }
    if (!kept)
        HostDropTemp();
    HostForgetOutput();
    return kept;
}

void OutputDrop(std::FILE *output)
{
    CutToWritten(output);
    if (Temporary()) {
        HostDropTemp();
    } else {
        (void)std::fclose(output);
    }
    HostForgetOutput();
}
