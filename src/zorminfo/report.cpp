// zorminfo's printing: the three forms of report.h, from the record of examine.h.
#include "report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "print.h"

static bool FirstFile = true;  // JSON: no comma before it; text: no empty line

static const char *Plural(long long n)
{
    return n == 1 ? "" : "s";
}

int StatusOf(const Examined *e)
{
    if (e->kind == KindUnreadable)
        return Trouble;
    int status = e->kind == KindOther || e->findingCount > 0 ? SomeBad : AllGood;
    if (e->compared && e->differenceCount > 0)
        status = SomeBad;
    return status;
}

// The word of the brief form and of JSON's "verdict".
static const char *Verdict(const Examined *e)
{
    if (e->kind == KindUnreadable)
        return "unreadable";
    if (e->compared)
        return e->differenceCount == 0 ? "match" : "differs";
    switch (e->kind) {
    case KindProgram: return e->findingCount == 0 ? "fits" : "misfit";
    case KindZorm: return e->findingCount == 0 ? "consistent" : "inconsistent";
    case KindOther:
    case KindUnreadable: break;
    }
    return "neither";
}

static const char *KindName(FileKind kind)
{
    switch (kind) {
    case KindProgram: return "program";
    case KindZorm: return "zorm";
    case KindOther: return "other";
    case KindUnreadable: break;
    }
    return "unreadable";
}

// The layout of the ZORM image: code, data and bss as offset and length, then the stack
// and gap; false where it is not known (for the bss, also where it does not follow the
// data). A program's is what exe2zorm's table shows; a ZORM file's its header's.
struct Layout {
    bool known, bssKnown, stackKnown;
    long long offset[3], length[3], stack;
};

static Layout LayoutOf(const Examined *e)
{
    Layout l;
    std::memset(&l, 0, sizeof l);
    if (e->kind == KindProgram) {
        // The stack and gap is -s's, whatever the file holds.
        const ZormProgram *p = &e->program;
        ZormLayout layout;
        l.known = l.bssKnown = ZormMakeLayout(p, &layout) == ZormOk;
        l.stackKnown = true;
        if (l.known) {
            l.offset[0] = layout.CodeStart;
            l.length[0] = layout.CodeLen;
            l.offset[1] = layout.DataStart;
            l.length[1] = layout.DataLen;
            l.offset[2] = layout.BssStart;
            l.length[2] = layout.BssLen;
        }
        l.stack = ZormRoundUp(p->StackLen);
    } else if (e->kind == KindZorm && e->zormHeaderRead) {
        const ZormFile *z = &e->zorm;
        l.known = l.bssKnown = true;
        l.offset[0] = ZORM_HEADER_BYTES;
        l.length[0] = z->CodeLen;
        l.offset[1] = l.offset[0] + z->CodeLen;
        l.length[1] = z->DataLen;
        l.offset[2] = l.offset[1] + z->DataLen;
        l.length[2] = z->BssLen;
        l.stack = ZormFileStack(z);
        l.stackKnown = l.stack >= 0;
    }
    return l;
}

// ---- the text form

static void PutLength(const Examined *e)
{
    if (e->length >= 0)
        Field("File length", "%lld byte%s", e->length, Plural(e->length));
    else if (e->longer)
        Field("File length", "more than %lld bytes, read no further", LongestZorm);
    else
        Field("File length", "not measured: read only as far as needed");
}

static void PutBudget(const char *name, long long used, bool known)
{
    if (!known) {
        Field(name, "unknown");
        return;
    }
    const long long limit = ZORM_SEGMENT_LIMIT;
    // Tenths of a percent, rounded down: a budget with bytes left never reads 100.0%.
    long long tenths = used * 1000 / limit;
    if (used <= limit)
        Field(name, "%lld of %lld bytes used, %lld left (%lld.%lld%%)", used, limit, limit - used, tenths / 10,
              tenths % 10);
    else
        Field(name, "%lld of %lld bytes used, over by %lld (%lld.%lld%%)", used, limit, used - limit, tenths / 10,
              tenths % 10);
}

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
        Field(name, "%04X:%04X, image byte %lld, file byte %lld, patches the word 0x%04X", r->Segment, r->Offset,
              r->Segment * 16LL + r->Offset, r->FileOffset, r->Word);
    } else {
        Field(name, "%04X:%04X, image byte %lld, file byte %lld, past the end of the file", r->Segment, r->Offset,
              r->Segment * 16LL + r->Offset, r->FileOffset);
    }
}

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
        PutBudget("Data + bss + stack budget", static_cast<long long>(p->DataLen) + p->BssLen + p->StackLen,
                  known && p->BssEnd >= p->DataLen);
    }
    if (e->findingCount == 0) {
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
    if (length == 0)
        Field(name, "0 bytes, none in the file");
    else
        Field(name, "%lu byte%s, at file bytes %lld to %lld", static_cast<unsigned long>(length), Plural(length), at,
              at + length - 1);
}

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

static void FirstBytes(const Examined *e, char *bytes, std::size_t size)
{
    bytes[0] = '\0';
    for (int i = 0; i < e->firstCount; i++) {
        std::size_t used = std::strlen(bytes);
        (void)std::snprintf(bytes + used, size - used, "%s%02X", i == 0 ? "" : " ", e->first[i]);
    }
}

static void TextOther(const Examined *e)
{
    char bytes[16];
    FirstBytes(e, bytes, sizeof bytes);
    Field("Kind", "neither a DOS program (\"MZ\") nor a ZORM file (78 56 34 12)");
    Field("First bytes", "%s", e->firstCount == 0 ? "none: the file is empty" : bytes);
    PutLength(e);
}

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
        (void)std::printf("; the first:\n");
    } else {
        Field("Verified", "no, %d difference%s from the conversion; the first:", e->differenceCount,
              Plural(e->differenceCount));
    }
    for (int i = 0; i < e->differenceCount; i++)
        (void)std::printf("    %s\n", e->differences[i].reason);
}

static void Text(const Examined *e, const Reference *ref)
{
    (void)std::printf("%sFile: ", FirstFile ? "" : "\n");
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

// ---- the brief form: as size(1) lays its columns out

static void Column(bool known, long long value)
{
    if (known)
        (void)std::printf("%7lld\t", value);
    else
        (void)std::printf("%7s\t", "-");
}

static void Brief(const Examined *e)
{
    Layout l = LayoutOf(e);
    (void)std::printf("%7s\t%7s\t", KindName(e->kind), Verdict(e));
    Column(l.known, l.length[0]);
    Column(l.known, l.length[1]);
    Column(l.bssKnown, l.length[2]);
    Column(l.stackKnown, l.stack);
    Column(e->length >= 0, e->length);
    PutSafeName(stdout, e->name);
    (void)std::printf("\n");
}

// ---- JSON

static void JsonNumber(const char *key, bool known, long long value, bool comma = true)
{
    (void)std::printf("%s\"%s\": ", comma ? ", " : "", key);
    if (known)
        (void)std::printf("%lld", value);
    else
        (void)std::printf("null");
}

static void JsonPart(const char *key, bool known, long long offset, long long length)
{
    (void)std::printf(", \"%s\": {", key);
    JsonNumber("offset", known, offset, false);
    JsonNumber("length", known, length);
    (void)std::printf("}");
}

static void JsonLayout(const Examined *e)
{
    Layout l = LayoutOf(e);
    JsonPart("code", l.known, l.offset[0], l.length[0]);
    JsonPart("data", l.known, l.offset[1], l.length[1]);
    JsonPart("bss", l.bssKnown, l.offset[2], l.length[2]);
    JsonNumber("stack", l.stackKnown, l.stack);
}

// A list of misfits, problems or differences: {"id", "message", "reason"} each.
static void JsonFindings(const char *key, const Finding *list, int count, const char *(*id)(int),
                         const char *(*message)(int))
{
    (void)std::printf(", \"%s\": [", key);
    for (int i = 0; i < count; i++) {
        (void)std::printf("%s{\"id\": \"%s\", \"message\": ", i == 0 ? "" : ", ", id(list[i].kind));
        PutJsonString(message(list[i].kind));
        (void)std::printf(", \"reason\": ");
        PutJsonString(list[i].reason);
        (void)std::printf("}");
    }
    (void)std::printf("]");
}

static const char *MisfitIdOf(int m)
{
    return ZormMisfitId(static_cast<ZormMisfit>(m));
}

static const char *MisfitMessageOf(int m)
{
    return ZormMessage(static_cast<ZormMisfit>(m));
}

static void JsonBudget(const char *key, long long used, bool known, bool comma)
{
    const long long limit = ZORM_SEGMENT_LIMIT;
    long long tenths = used * 1000 / limit;
    (void)std::printf("%s\"%s\": {", comma ? ", " : "", key);
    JsonNumber("used", known, used, false);
    JsonNumber("limit", true, limit);
    JsonNumber("left", known, used <= limit ? limit - used : 0);
    JsonNumber("over", known, used > limit ? used - limit : 0);
    if (known)
        (void)std::printf(", \"percent\": %lld.%lld}", tenths / 10, tenths % 10);
    else
        (void)std::printf(", \"percent\": null}");
}

static void JsonProgram(const Examined *e)
{
    const ZormProgram *p = &e->program;
    bool h = e->headerRead;
    (void)std::printf(", \"fits\": %s", e->findingCount == 0 ? "true" : "false");
    JsonFindings("misfits", e->findings, e->findingCount, MisfitIdOf, MisfitMessageOf);
    JsonLayout(e);
    bool known = h && ZormLayoutKnown(p) != 0;
    (void)std::printf(", \"budget\": {");
    JsonBudget("code", p->CodeLen, known, false);
    JsonBudget("memory", static_cast<long long>(p->DataLen) + p->BssLen + p->StackLen,
               known && p->BssEnd >= p->DataLen, true);
    (void)std::printf("}, \"mz\": {\"signature\": \"MZ\"");
    JsonNumber("last_page_bytes", h, p->Mz.LastPageBytes);
    JsonNumber("pages", h, p->Mz.Pages);
    JsonNumber("relocations", h, p->Mz.Relocations);
    JsonNumber("header_paragraphs", h, p->Mz.HeaderParas);
    JsonNumber("min_extra_paragraphs", h, p->Mz.MinAlloc);
    JsonNumber("max_extra_paragraphs", h, p->Mz.MaxAlloc);
    JsonNumber("ss", h, p->Mz.InitialSS);
    JsonNumber("sp", h, p->Mz.InitialSP);
    JsonNumber("checksum", h, p->Mz.Checksum);
    (void)std::printf(", \"entry\": ");
    if (h)
        (void)std::printf("{\"cs\": %u, \"ip\": %u}", p->Mz.InitialCS, p->Mz.InitialIP);
    else
        (void)std::printf("{\"cs\": null, \"ip\": null}");
    JsonNumber("relocation_table", h, p->Mz.RelocationTable);
    JsonNumber("overlay", h, p->Mz.Overlay);
    JsonNumber("header_size", h, p->HdrSize);
    JsonNumber("image_length", h, p->ImageLen);
    (void)std::printf(", \"relocation\": ");
    const ZormRelocation *r = &p->Relocation;
    if (h && r->Known) {
        (void)std::printf("{\"segment\": %u, \"offset\": %u, \"image_offset\": %lld, \"file_offset\": %lld", r->Segment,
                          r->Offset, r->Segment * 16LL + r->Offset, r->FileOffset);
        JsonNumber("word", r->WordKnown != 0, r->Word);
        (void)std::printf("}");
    } else {
        (void)std::printf("null");
    }
    bool b = h && p->HasBlock;
    (void)std::printf("}, \"info\": {");
    JsonNumber("offset", h, p->HdrSize, false);
    (void)std::printf(", \"signature\": ");
    if (b) {
        char signature[5];
        std::memcpy(signature, p->BlockSignature, 4);
        signature[4] = '\0';
        // A NUL cannot be in the string; the signature is then no "ZORM" anyway.
        std::replace(signature, signature + 4, '\0', ' ');
        PutJsonString(signature);
    } else {
        (void)std::printf("null");
    }
    JsonNumber("code_paragraphs", b, p->CodeParas);
    JsonNumber("data_length", b, p->DataLen);
    JsonNumber("bss_end", b, p->BssEnd);
    JsonNumber("code_file_offset", b, p->CodeStart);
    JsonNumber("data_file_offset", b, p->DataStart);
    (void)std::printf("}");
}

static void JsonZorm(const Examined *e)
{
    const ZormFile *z = &e->zorm;
    bool h = e->zormHeaderRead;
    (void)std::printf(", \"consistent\": %s", e->findingCount == 0 ? "true" : "false");
    JsonFindings("problems", e->findings, e->findingCount, ProblemId, ProblemMessage);
    JsonLayout(e);
    (void)std::printf(", \"header\": {");
    JsonNumber("magic", h, z->Magic, false);
    JsonNumber("reserved", h, z->Reserved);
    JsonNumber("code", h, z->CodeLen);
    JsonNumber("data", h, z->DataLen);
    JsonNumber("bss", h, z->BssLen);
    JsonNumber("memory", h, z->MemSize);
    (void)std::printf("}");
}

static void Json(const Examined *e)
{
    (void)std::printf("%s\n    {\"name\": ", FirstFile ? "" : ",");
    PutJsonString(e->name);
    (void)std::printf(", \"kind\": \"%s\", \"verdict\": \"%s\"", KindName(e->kind), Verdict(e));
    JsonNumber("length", e->length >= 0, e->length);
    switch (e->kind) {
    case KindProgram: JsonProgram(e); break;
    case KindZorm: JsonZorm(e); break;
    case KindOther:
        (void)std::printf(", \"first_bytes\": [");
        for (int i = 0; i < e->firstCount; i++)
            (void)std::printf("%s%u", i == 0 ? "" : ", ", e->first[i]);
        (void)std::printf("]");
        break;
    case KindUnreadable:
        (void)std::printf(", \"error\": {\"id\": \"%s\", \"message\": ", TroubleId(e->trouble.kind));
        PutJsonString(e->trouble.text);
        (void)std::printf("}");
        break;
    }
    if (e->compared) {
        (void)std::printf(", \"verified\": %s", e->differenceCount == 0 ? "true" : "false");
        JsonFindings("differences", e->differences, e->differenceCount, DifferenceId, DifferenceMessage);
    } else {
        (void)std::printf(", \"verified\": null, \"differences\": null");
    }
    (void)std::printf("}");
}

// ---- the run

void StartReport(Form form)
{
    if (form == FormJson)
        (void)std::printf("{\"zorminfo\": 2, \"error\": null, \"files\": [");
    else if (form == FormBrief)
        (void)std::printf("%7s\t%7s\t%7s\t%7s\t%7s\t%7s\t%7s\t%s\n", "kind", "verdict", "code", "data", "bss", "stack",
                          "length", "name");
}

void ReportFile(Form form, const Examined *e, const Reference *ref)
{
    if (e->kind == KindUnreadable) {
        (void)std::fflush(stdout);
        (void)std::fprintf(stderr, "zorminfo: ");
        PutSafeName(stderr, e->name);
        (void)std::fprintf(stderr, ": ");
        PutSafeName(stderr, e->trouble.text);
        (void)std::fprintf(stderr, "\n");
    }
    switch (form) {
    case FormText:
        if (e->kind != KindUnreadable)
            Text(e, ref);
        break;
    case FormBrief: Brief(e); break;
    case FormJson: Json(e); break;
    }
    if (form != FormText || e->kind != KindUnreadable)
        FirstFile = false;
}

void EndReport(Form form)
{
    if (form == FormJson)
        (void)std::printf("%s]}\n", FirstFile ? "" : "\n  ");
}

void ReportRunError(Form form, int error, const char *text)
{
    if (form != FormJson)
        return;
    (void)std::printf("{\"zorminfo\": 2, \"error\": {\"id\": \"%s\", \"message\": ", RunErrorId(error));
    PutJsonString(text);
    (void)std::printf("}, \"files\": []}\n");
}
