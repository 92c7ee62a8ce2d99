// What report.cpp shares with the files of the three forms (report_text.cpp,
// report_brief.cpp, report_json.cpp), and each form's report of one file.
#ifndef ZORMINFO_REPORT_FORMS_H
#define ZORMINFO_REPORT_FORMS_H

#include "examine.h"

// The layout of the ZORM image: code, data and bss as offset and length, then the stack
// and gap; false where it is not known (for the bss, also where it does not follow the
// data). A program's is what exe2zorm's table shows; a ZORM file's its header's.
struct Layout {
    bool known, bssKnown, stackKnown;
    long long offset[3], length[3], stack;
};

Layout LayoutOf(const Examined *e);
// The word of the brief form and of JSON's "verdict".
const char *Verdict(const Examined *e);
const char *KindName(FileKind kind);

// One file in each form; first: no file came before it in the report. ref is null
// without --verify.
void ReportText(const Examined *e, const Reference *ref, bool first);
void ReportBrief(const Examined *e);
void ReportJson(const Examined *e, bool first);

#endif
