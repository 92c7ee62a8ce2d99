// zorminfo: shows whether DOS programs fit for export with exe2zorm and what ZORM files
// hold, and verifies ZORM files against a program or another ZORM file. Reads its files,
// never writes one. This file is its command line; examine.cpp reads, and report.cpp runs the
// report, which report_text.cpp, report_brief.cpp and report_json.cpp print.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cmdline/cmdline.h"
#include "examine.h"
#include "print.h"
#include "report.h"
#include "zorm/zorm.h"

#ifndef ZORMINFO_VERSION
#define ZORMINFO_VERSION "unknown"
#endif

static const char *const UsageLine = "Usage: zorminfo [-s#] [--json | --brief] [--verify REF] FILE...\n";

// The run's options.
static Form Shape = FormText;
static const char *VerifyName;  // null without --verify
static uint32_t Stack = ZORM_DEFAULT_STACK;

static const char *const HelpText =
    "Shows whether DOS programs fit for export with exe2zorm, and what ZORM files hold.\n"
    "\n"
    "  -s#           stack and gap of the conversion, as exe2zorm's -s# (default 4096)\n"
    "  --json        one JSON document for the whole run\n"
    "  --brief       one line per FILE: kind, verdict, code, data, bss, stack, length, name\n"
    "  --verify REF  compare each FILE with REF: a program as exe2zorm converts it, or a\n"
    "                ZORM file\n"
    "  --help        this text\n"
    "  --version     the release number\n"
    "  -             standard input as a FILE\n"
    "  --            the arguments after it are FILEs\n"
    "\n"
    "Exit status: 0 every FILE fits, is consistent and matches; 1 some FILE does not;\n"
    "2 trouble. See zorminfo(1).\n";

// The help; with --json, as the document's "help", the usage line first.
static void ShowHelp()
{
    if (Shape == FormJson) {
        static char text[2048];
        (void)std::snprintf(text, sizeof text, "%s%s", UsageLine, HelpText);
        (void)std::printf("{\"zorminfo\": 2, \"error\": null, \"help\": ");
        PutJsonString(text);
        (void)std::printf(", \"files\": []}\n");
        return;
    }
    (void)std::printf("%s%s", UsageLine, HelpText);
}

// what, with the argument arg in quotes before it if there is one; its controls shown as ?,
// as a file's name is. With --json, the document says it too.
static int UsageError(const char *what, const char *arg = nullptr)
{
    char text[600];
    (void)std::snprintf(text, sizeof text, "%s%.500s%s%s", arg != nullptr ? "'" : "", arg != nullptr ? arg : "",
                        arg != nullptr ? "'" : "", what);
    ReportRunError(Shape, RunErrorUsage, text);
    (void)std::fflush(stdout);
    (void)std::fprintf(stderr, "zorminfo: ");
    PutSafeName(stderr, text);
    (void)std::fprintf(stderr, "\n%s", UsageLine);
    return Trouble;
}

// Whether an argument is a FILE: anything after "--", "-" itself, or not an option.
static bool IsFile(const char *arg, bool options)
{
    return !options || arg[0] != '-' || arg[1] == '\0';
}

int main(int argc, char **argv)
{
    // --json anywhere among the options makes every answer a document, a usage error too.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; i++)
        if (std::strcmp(argv[i], "--json") == 0)
            Shape = FormJson;
    int files = 0;
    int stdinUses = 0;
    bool options = true;
    bool json = false, brief = false;
    // First the options, wherever they stand; the FILEs are taken in a second pass.
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (IsFile(arg, options)) {
            files++;
            stdinUses += std::strcmp(arg, "-") == 0;
        } else if (std::strcmp(arg, "--") == 0) {
            options = false;
        } else if (std::strcmp(arg, "--help") == 0) {
            ShowHelp();
            return AllGood;
        } else if (std::strcmp(arg, "--version") == 0) {
            if (Shape == FormJson)
                (void)std::printf("{\"zorminfo\": 2, \"error\": null, \"version\": \"%s\", \"files\": []}\n",
                                  ZORMINFO_VERSION);
            else
                (void)std::printf("zorminfo %s\n", ZORMINFO_VERSION);
            return AllGood;
        } else if (std::strcmp(arg, "--json") == 0) {
            json = true;
        } else if (std::strcmp(arg, "--brief") == 0) {
            brief = true;
        } else if (std::strcmp(arg, "--verify") == 0 || std::strncmp(arg, "--verify=", 9) == 0) {
            if (arg[8] == '=') {
                VerifyName = arg + 9;
            } else if (i + 1 < argc) {
                VerifyName = argv[++i];
            } else {
                return UsageError("--verify needs a REF");
            }
            stdinUses += std::strcmp(VerifyName, "-") == 0;
        } else if (arg[1] == 's' || arg[1] == 'S') {
            // As exe2zorm reads -s#: a number in C notation, rounded up to 16.
            std::uint64_t size;
            if (!ReadDigits(arg + 2, &size))
                return UsageError(": not a number in C notation", arg);
            if (size > 0xFFFFFFF0)
                return UsageError(": larger than 0xFFFFFFF0, the largest stack and gap", arg);
            Stack = ZormRoundUp(static_cast<uint32_t>(size));
        } else {
            return UsageError(" is not an option", arg);
        }
    }
    if (json && brief)
        return UsageError("--json and --brief: one form at a time");
    if (brief)
        Shape = FormBrief;
    if (files == 0)
        return UsageError("no FILE named");
    if (stdinUses > 1)
        return UsageError("standard input (-) named more than once");

    static Reference ref;
    if (VerifyName != nullptr) {
        int error = 0;
        char text[ZORM_REASON_BYTES + 600];
        if (!ReadReference(VerifyName, Stack, &ref, &error, text, sizeof text)) {
            ReportRunError(Shape, error, text);
            (void)std::fflush(stdout);
            (void)std::fprintf(stderr, "zorminfo: ");
            PutSafeName(stderr, VerifyName);
            (void)std::fprintf(stderr, ": ");
            PutSafeName(stderr, text);
            (void)std::fprintf(stderr, "\n");
            return Trouble;
        }
    }

    StartReport(Shape);
    int status = AllGood;
    static Examined e;
    options = true;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (options && std::strcmp(arg, "--") == 0) {
            options = false;
        } else if (options && std::strcmp(arg, "--verify") == 0) {
            i++;
        } else if (IsFile(arg, options)) {
            Examine(arg, Stack, VerifyName != nullptr ? &ref : nullptr, &e);
            ReportFile(Shape, &e, &ref);
            int fileStatus = StatusOf(&e);
            if (fileStatus > status)
                status = fileStatus;
        }
    }
    EndReport(Shape);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        (void)std::fprintf(stderr, "zorminfo: cannot write the report\n");
        return Trouble;
    }
    return status;
}
