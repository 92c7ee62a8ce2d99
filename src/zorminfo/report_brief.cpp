// zorminfo's brief form (--brief): a line for each file, in columns as size(1) lays them
// out; the header line is report.cpp's.
#include <cstdio>

#include "print.h"
#include "report_forms.h"

static void Column(bool known, long long value)
{
    if (known)
        (void)std::printf("%7lld\t", value);
    else
        (void)std::printf("%7s\t", "-");
}

void ReportBrief(const Examined *e)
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
