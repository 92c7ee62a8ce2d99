// zorminfo's reports of what examine.h found: lines of "Name: value" for people, one line
// per file in columns (--brief), or one JSON document (--json).
#ifndef ZORMINFO_REPORT_H
#define ZORMINFO_REPORT_H

#include "examine.h"

enum Form { FormText, FormBrief, FormJson };

// Exit statuses, as cmp and grep have them.
const int AllGood = 0;  // every FILE fits, is consistent, matches
const int SomeBad = 1;  // some FILE does not
const int Trouble = 2;  // a usage error, a file that cannot be read

// The status a file gives the run.
int StatusOf(const Examined *e);

// Before the first file: the brief form's header line, the JSON document's start.
void StartReport(Form form);
// One file; ref is null without --verify. A file that cannot be examined also gets its line
// on standard error.
void ReportFile(Form form, const Examined *e, const Reference *ref);
// After the last file.
void EndReport(Form form);
// A run that could not start (error of RunErrorKind): the whole JSON document with its
// error, or the line on standard error.
void ReportRunError(Form form, int error, const char *text);

#endif
