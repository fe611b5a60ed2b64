#pragma once
// The command line of the program: the window, or the same run and
// operations without a window (--batch).

#include <QChar>
#include <QStringList>
#include <cstdio>
#include <utility>
#include <variant>
#include <vector>

namespace riapertura {

// Exit statuses of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitRefused = 2;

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
    bool verify = false;         // the verification of a finished opening
    QString error;
};

// One option of the command line. The parser, --help and the manual page are
// all made from the table of them (commandLineOptions), so that none of them
// can know an option the others lack.
struct CommandLineOption {
    // Where the option is taken.
    enum class Scope {
        Any,       // with or without --batch: --batch itself, --help, --version
        Batch,     // only with --batch: how the batch works
        Operation, // only with --batch, one at a time: what the batch does instead of the run
    };
    // Stores a value; returns why it is refused (it follows the option's name
    // in the message), empty when it is taken. An empty value is a missing one.
    using StoreValue = QString (*)(CommandLine& line, const QString& value);
    // What giving the option does: a mode, a switch set, or a value stored.
    using Effect = std::variant<CommandLine::Mode, bool CommandLine::*, StoreValue>;

    QString name;        // the long name, without the dashes
    QChar shortName;     // a letter, or null
    QString valueName;   // what --help calls the value; empty for a switch
    QString description; // Italian, one paragraph
    Scope scope;
    Effect effect;
};

// The options in the order --help lists them.
const std::vector<CommandLineOption>& commandLineOptions();
// The heading under which --help and the manual page list a scope's options.
QString scopeTitle(CommandLineOption::Scope scope);
// The exit statuses with what each means, for --help and the manual page.
std::vector<std::pair<int, QString>> exitStatuses();

CommandLine parseCommandLine(const QStringList& arguments); // arguments without the program name
QString usage();                                            // the text of --help

// Runs the batch front end; returns the exit status.
int runBatch(const CommandLine& options, std::FILE* out = stdout, std::FILE* err = stderr,
             std::FILE* in = stdin);

} // namespace riapertura
