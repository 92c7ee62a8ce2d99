// zorminfo's text form: lines of "Name: value" for people, a block of them for each file.
#include <cstdio>
#include <cstring>

#include "print.h"
#include "report_forms.h"

// Picks the plural ending for a count: "" only for exactly 1, "s" for every other value, so 0 and
// negatives read "0 bytes".
static const char *Plural(long long n)
{
    return n == 1 ? "" : "s";
}

// Reports the length in one of three ways: the measured length when it is 0 or more, a bound when
// reading stopped past LongestZorm bytes, or a note that the file was read only as far as needed.
static void PutLength(const Examined *e)
{
    if (e->length >= 0)
        Field("File length", "%lld byte%s", e->length, Plural(e->length));
    else if (e->longer)
        Field("File length", "more than %lld bytes, read no further", LongestZorm);
    else
        Field("File length", "not measured: read only as far as needed");
}

// Prints how much of ZORM_SEGMENT_LIMIT a segment takes; when known is false it prints "unknown"
// and the lengths are not used at all.
static void PutBudget(const char *name, long long used, bool known)
{
    if (!known) {
        Field(name, "unknown");
        return;
    }
    const long long limit = ZORM_SEGMENT_LIMIT;
    // Tenths of a percent, rounded down: a budget with bytes left never reads 100.0%.
    long long tenths = used * 1000 / limit;
    // With a limit of 1000, 999 used gives tenths 999 and "99.9%", while 1500 gives "150.0%" and
    // "over by 500"; used equal to the limit still takes this branch and shows 0 left.
    if (used <= limit)
        Field(name, "%lld of %lld bytes used, %lld left (%lld.%lld%%)", used, limit, limit - used, tenths / 10,
              tenths % 10);
    else
        Field(name, "%lld of %lld bytes used, over by %lld (%lld.%lld%%)", used, limit, used - limit, tenths / 10,
              tenths % 10);
}

// Shows the first relocation entry, or why it cannot: no entries, an entry past the file's end, or
// a patched word past the file's end. The label is "First relocation" only when there are more
// than one.
static void PutRelocation(const Examined *e)
{
    const ZormProgram *p = &e->program;
    const ZormRelocation *r = &p->Relocation;
    const char *name = p->Mz.Relocations == 1 ? "Relocation" : "First relocation";
    if (p->Mz.Relocations == 0) {
        Field("Relocation", "none");
    } else if (!r->Known) {
        Field(name, "its entry at file byte %u is past the end of the file", p->Mz.RelocationTable);
    } else if (r->WordKnown) {
        // The image byte is segment times 16 plus offset, so 0001:0004 is image byte 20; 16LL
        // makes the sum a long long to match %lld.
        Field(name, "%04X:%04X, image byte %lld, file byte %lld, patches the word 0x%04X", r->Segment, r->Offset,
              r->Segment * 16LL + r->Offset, r->FileOffset, r->Word);
    } else {
        Field(name, "%04X:%04X, image byte %lld, file byte %lld, past the end of the file", r->Segment, r->Offset,
              r->Segment * 16LL + r->Offset, r->FileOffset);
    }
}

// Prints an MZ program's block: header sizes only once the 28 header bytes were read, then the
// length, then every header field, the layout and both budgets, and last the verdict with each
// misfit.
static void TextProgram(const Examined *e)
{
    Field("Kind", "DOS program (MZ)");
    const ZormProgram *p = &e->program;
    if (e->headerRead) {
        Field("Header size", "%lu bytes (%u paragraph%s)", static_cast<unsigned long>(p->HdrSize), p->Mz.HeaderParas,
              Plural(p->Mz.HeaderParas));
        Field("Load image length", "%lld byte%s", p->ImageLen, Plural(p->ImageLen));
    }
    PutLength(e);
    // A header cut short ends the fields here, yet the verdict below is still printed.
    if (!e->headerRead) {
        Field("Header", "cut short: an MZ header needs 28 bytes");
    } else {
        Field("Bytes in the last page", "%u", p->Mz.LastPageBytes);
        Field("Pages of 512 bytes", "%u", p->Mz.Pages);
        Field("Relocations", "%u", p->Mz.Relocations);
        Field("Relocation table", "at file byte %u", p->Mz.RelocationTable);
        PutRelocation(e);
        Field("Extra paragraphs, fewest, most", "%u, %u", p->Mz.MinAlloc, p->Mz.MaxAlloc);
        Field("Initial stack (SS:SP)", "%04X:%04X", p->Mz.InitialSS, p->Mz.InitialSP);
        Field("Checksum", "0x%04X", p->Mz.Checksum);
        Field("Entry point (CS:IP)", "%04X:%04X", p->Mz.InitialCS, p->Mz.InitialIP);
        Field("Overlay number", "%u", p->Mz.Overlay);
        // Code, data and bss lengths come from the information block, so without a known layout
        // they and the layout table read "unknown", giving either a missing block or a block
        // without "ZORM" as the reason.
        bool known = ZormLayoutKnown(p) != 0;
        const char *unknown = !p->HasBlock ? "unknown (no information block)"
                                           : "unknown (no \"ZORM\" in the information block)";
        if (known) {
            Field("Code length", "%lu bytes (%u paragraph%s)", static_cast<unsigned long>(p->CodeLen), p->CodeParas,
                  Plural(p->CodeParas));
            Field("Data length", "%lu byte%s", static_cast<unsigned long>(p->DataLen), Plural(p->DataLen));
            Field("End of uninitialised data", "%u", p->BssEnd);
        } else {
            Field("Code length", "%s", unknown);
            Field("Data length", "%s", unknown);
            Field("End of uninitialised data", "%s", unknown);
        }
        Field("Stack and gap", "%lu byte%s", static_cast<unsigned long>(p->StackLen), Plural(p->StackLen));
        Layout l = LayoutOf(e);
        if (known) {
            (void)std::printf("  Layout:\n");
            (void)std::printf("%20sSegment   Start(image offset)  Lenght\n", "");
            (void)std::printf("%19s--------------------------------------\n", "");
            const char *names[3] = {"CODE       ", "DATA       ", "BSS        "};
            for (int i = 0; i < 3; i++)
                (void)std::printf("%20s%s%8lld            %5lld\n", "", names[i], l.offset[i], l.length[i]);
            (void)std::printf("%20sSTACK + GAP    ----            %5lld\n", "", l.stack);
        } else {
            Field("Layout", "%s", unknown);
        }
        PutBudget("Code budget", p->CodeLen, known);
        // Data, bss and stack are summed as long long, so three 32-bit lengths cannot wrap; the
        // budget is also unknown when BssEnd lies below DataLen.
        PutBudget("Data + bss + stack budget", static_cast<long long>(p->DataLen) + p->BssLen + p->StackLen,
                  known && p->BssEnd >= p->DataLen);
    }
    // Any verdict other than ZormYes is a misfit; each finding prints its kind's message, then its
    // own reason indented beneath.
    if (e->fits == ZormYes) {
        Field("Fits", "yes");
        return;
    }
    Field("Fits", "no, %d misfit%s", e->findingCount, Plural(e->findingCount));
    for (int i = 0; i < e->findingCount; i++)
        (void)std::printf("    Error: %s\n      %s\n", ZormMessage(static_cast<ZormMisfit>(e->findings[i].kind)),
                          e->findings[i].reason);
}

// A segment's length and the file bytes it takes; an empty one takes none.
static void PlaceInFile(const char *name, uint32_t length, long long at)
{
    // A zero length gets no range, since at + length - 1 would end before it starts; 32 bytes at
    // 24 span bytes 24 to 55.
    if (length == 0)
        Field(name, "0 bytes, none in the file");
    else
        Field(name, "%lu byte%s, at file bytes %lld to %lld", static_cast<unsigned long>(length), Plural(length), at,
              at + length - 1);
}

// Prints a ZORM file's header fields when they were read, placing code right after the header and
// data right after the code, then the length and a verdict listing each finding's reason.
static void TextZorm(const Examined *e)
{
    Field("Kind", "ZORM executable");
    if (e->zormHeaderRead) {
        const ZormFile *z = &e->zorm;
        Field("Magic number", "0x%08lX", static_cast<unsigned long>(z->Magic));
        Field("Reserved", "%lu", static_cast<unsigned long>(z->Reserved));
        PlaceInFile("Code length", z->CodeLen, ZORM_HEADER_BYTES);
        PlaceInFile("Data length", z->DataLen, ZORM_HEADER_BYTES + static_cast<long long>(z->CodeLen));
        Field("Bss length", "%lu byte%s, in memory only", static_cast<unsigned long>(z->BssLen), Plural(z->BssLen));
        Field("Memory size", "%lu byte%s", static_cast<unsigned long>(z->MemSize), Plural(z->MemSize));
        // A negative derived stack means the memory size falls short of code, data and bss
        // together; its magnitude is printed as the shortfall.
        long long stack = ZormFileStack(z);
        if (stack >= 0)
            Field("Stack and gap (derived)", "%lld byte%s: memory size less code, data and bss", stack, Plural(stack));
        else
            Field("Stack and gap (derived)", "none: the memory size is %lld byte%s short of code, data and bss",
                  -stack, Plural(-stack));
    }
    PutLength(e);
    if (e->findingCount == 0) {
        Field("Consistent", "yes");
        return;
    }
    Field("Consistent", "no, %d problem%s", e->findingCount, Plural(e->findingCount));
    for (int i = 0; i < e->findingCount; i++)
        (void)std::printf("    %s\n", e->findings[i].reason);
}

// Appends each byte as two hex digits at the text's current end, a space between them, so 0x01 and
// 0xFF give "01 FF"; snprintf is given only the room left in the buffer.
static void FirstBytes(const Examined *e, char *bytes, std::size_t size)
{
    bytes[0] = '\0';
    for (int i = 0; i < e->firstCount; i++) {
        std::size_t used = std::strlen(bytes);
        (void)std::snprintf(bytes + used, size - used, "%s%02X", i == 0 ? "" : " ", e->first[i]);
    }
}

// A file of neither kind gets the kind line, its first bytes or a note that the file is empty when
// none were read, and its length.
static void TextOther(const Examined *e)
{
    char bytes[16];
    FirstBytes(e, bytes, sizeof bytes);
    Field("Kind", "neither a DOS program (\"MZ\") nor a ZORM file (78 56 34 12)");
    Field("First bytes", "%s", e->firstCount == 0 ? "none: the file is empty" : bytes);
    PutLength(e);
}

// A match is one line, adding "padding aside" for a ZORM reference; otherwise every difference's
// reason follows in order, and the heading names the reference only when it is a ZORM file.
static void TextVerified(const Examined *e, const Reference *ref)
{
    if (e->differenceCount == 0) {
        (void)std::printf("  %-35s", "Verified:");
        (void)std::printf(ref->isZorm ? "yes, the same as " : "yes, as exe2zorm converts ");
        PutSafeName(stdout, ref->name);
        (void)std::printf(ref->isZorm ? ", padding aside\n" : "\n");
        return;
    }
    if (ref->isZorm) {
        (void)std::printf("  %-35sno, %d difference%s from ", "Verified:", e->differenceCount,
                          Plural(e->differenceCount));
        PutSafeName(stdout, ref->name);
        (void)std::printf(", in order:\n");
    } else {
        Field("Verified", "no, %d difference%s from the conversion, in order:", e->differenceCount,
              Plural(e->differenceCount));
    }
    for (int i = 0; i < e->differenceCount; i++)
        (void)std::printf("    %s\n", e->differences[i].reason);
}

// Each block starts with the file's name, preceded by a blank line for every file but the first;
// an unreadable file gets only its name, and verification follows only when a comparison was made.
void ReportText(const Examined *e, const Reference *ref, bool first)
{
    (void)std::printf("%sFile: ", first ? "" : "\n");
    PutSafeName(stdout, e->name);
    (void)std::printf("\n");
    switch (e->kind) {
    case KindProgram: TextProgram(e); break;
    case KindZorm: TextZorm(e); break;
    case KindOther: TextOther(e); break;
    case KindUnreadable: break;
    }
    if (e->compared)
        TextVerified(e, ref);
}
