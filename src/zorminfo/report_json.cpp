// zorminfo's JSON form (--json): an object for each file; the document around them is
// report.cpp's.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "print.h"
#include "report_forms.h"

// A key is always written, with null when the value is unknown, so each object has the same keys
// whatever was read. The comma is left off only for an object's first member.
static void JsonNumber(const char *key, bool known, long long value, bool comma = true)
{
    (void)std::printf("%s\"%s\": ", comma ? ", " : "", key);
    if (known)
        (void)std::printf("%lld", value);
    else
        (void)std::printf("null");
}

// Offset and length share one flag, so they are null together.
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
    // The bss has its own flag, and can be null while code and data are known.
    JsonPart("bss", l.bssKnown, l.offset[2], l.length[2]);
    JsonNumber("stack", l.stackKnown, l.stack);
}

// A list of misfits, problems or differences: {"id", "message", "reason"} each.
static void JsonFindings(const char *key, const Finding *list, int count, const char *(*id)(int),
                         const char *(*message)(int))
{
    (void)std::printf(", \"%s\": [", key);
    // The separator goes before every entry but the first. Message and reason go through
    // PutJsonString so that any bytes in them still give valid JSON, while the id is printed as it
    // is.
    for (int i = 0; i < count; i++) {
        (void)std::printf("%s{\"id\": \"%s\", \"message\": ", i == 0 ? "" : ", ", id(list[i].kind));
        PutJsonString(message(list[i].kind));
        (void)std::printf(", \"reason\": ");
        PutJsonString(list[i].reason);
        (void)std::printf("}");
    }
    (void)std::printf("]");
}

// These casts let misfits use the same int-taking signature as problems and differences.
static const char *MisfitIdOf(int m)
{
    return ZormMisfitId(static_cast<ZormMisfit>(m));
}

static const char *MisfitMessageOf(int m)
{
    return ZormMessage(static_cast<ZormMisfit>(m));
}

// Percent is used * 1000 / limit in tenths, truncated rather than rounded, and it can pass 100.
// With a limit of 3 and 1 used, tenths is 333 and the output is 33.3.
static void JsonBudget(const char *key, long long used, bool known, bool comma)
{
    const long long limit = ZORM_SEGMENT_LIMIT;
    long long tenths = used * 1000 / limit;
    (void)std::printf("%s\"%s\": {", comma ? ", " : "", key);
    JsonNumber("used", known, used, false);
    JsonNumber("limit", true, limit);
    // At most one of left and over is nonzero; both are 0 when used equals the limit.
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
    // Every MZ header field depends on h, so an unread header gives nulls, not zeros.
    bool h = e->headerRead;
    (void)std::printf(", \"fits\": %s", e->fits == ZormYes ? "true" : "false");
    JsonFindings("misfits", e->findings, e->findingCount, MisfitIdOf, MisfitMessageOf);
    JsonLayout(e);
    // The budget is known only when the header was read and ZormLayoutKnown says so.
    bool known = h && ZormLayoutKnown(p) != 0;
    (void)std::printf(", \"budget\": {");
    JsonBudget("code", p->CodeLen, known, false);
    // DataLen is widened before the sum. The memory budget is also unknown when BssEnd falls below
    // DataLen.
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
    // Without a header the entry keeps its shape, with both members null.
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
    // The image offset is segment * 16 + offset: segment 0x10 at offset 4 gives 260. The word is
    // null while the relocation stays known.
    if (h && r->Known) {
        (void)std::printf("{\"segment\": %u, \"offset\": %u, \"image_offset\": %lld, \"file_offset\": %lld", r->Segment,
                          r->Offset, r->Segment * 16LL + r->Offset, r->FileOffset);
        JsonNumber("word", r->WordKnown != 0, r->Word);
        (void)std::printf("}");
    } else {
        (void)std::printf("null");
    }
    // The info block's fields need a read header and a block. Its offset depends only on the
    // header, since it is HdrSize.
    bool b = h && p->HasBlock;
    (void)std::printf("}, \"info\": {");
    JsonNumber("offset", h, p->HdrSize, false);
    (void)std::printf(", \"signature\": ");
    if (b) {
        // The four signature bytes are copied and terminated so that they can be passed on as a C
        // string.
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
    // Each header field is null when the ZORM header was not read.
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

void ReportJson(const Examined *e, bool first)
{
    (void)std::printf("%s\n    {\"name\": ", first ? "" : ",");
    PutJsonString(e->name);
    (void)std::printf(", \"kind\": \"%s\", \"verdict\": \"%s\"", KindName(e->kind), Verdict(e));
    JsonNumber("length", e->length >= 0, e->length);
    switch (e->kind) {
    case KindProgram: JsonProgram(e); break;
    case KindZorm: JsonZorm(e); break;
    case KindOther:
        (void)std::printf(", \"first_bytes\": [");
        // The bytes kept from the file's start are written as decimal numbers; the array is empty
        // when none were kept.
        for (int i = 0; i < e->firstCount; i++)
            (void)std::printf("%s%u", i == 0 ? "" : ", ", e->first[i]);
        (void)std::printf("]");
        break;
    // The error id comes from the trouble's kind, and the message is the same line that ReportFile
    // put on standard error.
    case KindUnreadable:
        (void)std::printf(", \"error\": {\"id\": \"%s\", \"message\": ", TroubleId(e->trouble.kind));
        PutJsonString(e->trouble.text);
        (void)std::printf("}");
        break;
    }
    // Without verification both keys are still written, as null, so no file's object lacks them.
    if (e->compared) {
        (void)std::printf(", \"verified\": %s", e->differenceCount == 0 ? "true" : "false");
        JsonFindings("differences", e->differences, e->differenceCount, DifferenceId, DifferenceMessage);
    } else {
        (void)std::printf(", \"verified\": null, \"differences\": null");
    }
    (void)std::printf("}");
}
