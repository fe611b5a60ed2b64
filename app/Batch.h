#pragma once
// The command line of the program: the window, or the same run and
// operations without a window (--batch).

#include <QStringList>
#include <cstdio>

namespace riapertura {

struct CommandLine {
    enum class Mode { Window, Batch, Help, Version, Invalid } mode = Mode::Window;
    bool yes = false;
    bool server = false;
    bool quorva = false;
    int openingStock = 0;        // company for --opening-stock, 0 = none
    int carryForward = 0;        // company for --carry-forward, 0 = none
    bool replaceNewYear = false; // new year archives that hold work may be replaced
    bool dryRun = false;         // only the preview of the run; nothing is written
    bool verbose = false;        // every progress line, even on a terminal
    QString restoreSafetyCopy;   // folder name for --restore-safety-copy, empty = none
    QString error;
};

CommandLine parseCommandLine(const QStringList& arguments); // arguments without the program name
QString usage();

// Exit statuses of the batch.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitRefused = 2;

// Runs the batch front end; returns the exit status.
int runBatch(const CommandLine& options, std::FILE* out = stdout, std::FILE* err = stderr,
             std::FILE* in = stdin);

} // namespace riapertura
