// zorminfo's printing: the three forms of report.h, from the record of examine.h. Here the
// run (its start, each file, its end) and what the forms share; each form has its own file.
#include "report.h"

#include <cstdio>
#include <cstring>

#include "print.h"
#include "report_forms.h"

// ReportFile clears this once something has gone to standard output, and EndReport reads it to
// choose how the JSON list closes.
static bool FirstFile = true;  // JSON: no comma before it; text: no empty line

// An unreadable file gives Trouble before anything else is looked at. Otherwise only a program
// that fits, or a ZORM file with no findings, is good; an other file is always SomeBad.
// Differences found by verification then make even a good file SomeBad: a consistent ZORM file
// with 2 differences gives 1.
int StatusOf(const Examined *e)
{
    if (e->kind == KindUnreadable)
        return Trouble;
    bool good = e->kind == KindProgram ? e->fits == ZormYes : e->kind == KindZorm && e->findingCount == 0;
    int status = good ? AllGood : SomeBad;
    if (e->compared && e->differenceCount > 0)
        status = SomeBad;
    return status;
}

// The word of the brief form and of JSON's "verdict".
const char *Verdict(const Examined *e)
{
    if (e->kind == KindUnreadable)
        return "unreadable";
    // A comparison outranks the kind, so a verified program reads match or differs, never fits.
    if (e->compared)
        return e->differenceCount == 0 ? "match" : "differs";
    switch (e->kind) {
    case KindProgram: return e->fits == ZormYes ? "fits" : "misfit";
    case KindZorm: return e->findingCount == 0 ? "consistent" : "inconsistent";
    case KindOther:
    case KindUnreadable: break;
    }
    // Only KindOther gets here; an unreadable file returned above.
    return "neither";
}

const char *KindName(FileKind kind)
{
    switch (kind) {
    case KindProgram: return "program";
    case KindZorm: return "zorm";
    case KindOther: return "other";
    case KindUnreadable: break;
    }
    return "unreadable";
}

Layout LayoutOf(const Examined *e)
{
    Layout l;
    // Zeroed, so every flag is false and every number 0 for an other or unreadable file, or a ZORM
    // file whose header was not read.
    std::memset(&l, 0, sizeof l);
    if (e->kind == KindProgram) {
        // The stack and gap is -s's, whatever the file holds.
        const ZormProgram *p = &e->program;
        ZormLayout layout;
        l.known = l.bssKnown = ZormMakeLayout(p, &layout) == ZormOk;
        // The stack comes from StackLen alone, so it is known even when ZormMakeLayout fails.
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
        // In a ZORM file the parts follow the header back to back: with code 0x100 and data 0x20,
        // data starts 0x100 past the header and bss 0x120 past it.
        l.offset[0] = ZORM_HEADER_BYTES;
        l.length[0] = z->CodeLen;
        l.offset[1] = l.offset[0] + z->CodeLen;
        l.length[1] = z->DataLen;
        l.offset[2] = l.offset[1] + z->DataLen;
        l.length[2] = z->BssLen;
        l.stack = ZormFileStack(z);
        // A negative ZormFileStack result means the stack is unknown.
        l.stackKnown = l.stack >= 0;
    }
    return l;
}

// ---- the run

void StartReport(Form form)
{
    // The files array is left open; ReportFile adds to it and EndReport closes it.
    if (form == FormJson)
        (void)std::printf("{\"zorminfo\": 2, \"error\": null, \"files\": [");
    else if (form == FormBrief)
        (void)std::printf("%7s\t%7s\t%7s\t%7s\t%7s\t%7s\t%7s\t%s\n", "kind", "verdict", "code", "data", "bss", "stack",
                          "length", "name");
}

void ReportFile(Form form, const Examined *e, const Reference *ref)
{
    // In every form the unreadable file's line goes to standard error. Standard output is flushed
    // first, so when both go to one place, the lines come out in the order they were written.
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
            ReportText(e, ref, FirstFile);
        break;
    case FormBrief: ReportBrief(e); break;
    case FormJson: ReportJson(e, FirstFile); break;
    }
    // In the text form an unreadable file writes nothing to standard output, so the next file
    // still counts as first and gets no empty line before it.
    if (form != FormText || e->kind != KindUnreadable)
        FirstFile = false;
}

void EndReport(Form form)
{
    // With no file the list closes right after its "["; otherwise it closes on a new line indented
    // by two spaces.
    if (form == FormJson)
        (void)std::printf("%s]}\n", FirstFile ? "" : "\n  ");
}

void ReportRunError(Form form, int error, const char *text)
{
    // In the brief and text forms nothing is printed here.
    if (form != FormJson)
        return;
    (void)std::printf("{\"zorminfo\": 2, \"error\": {\"id\": \"%s\", \"message\": ", RunErrorId(error));
    PutJsonString(text);
    (void)std::printf("}, \"files\": []}\n");
}
