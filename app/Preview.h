#pragma once
// What a run would do, gathered before its confirmation without writing
// anything: the data folder it works on, each company of the roster with its
// archives, where the safety copy goes and whether the disk has room for it.

#include "Form.h"
#include "NewYearGuard.h"

#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace riapertura {

struct CompanyPreview {
    int number = 0;
    QString name;                      // Ragione_Sociale1 of the old year, empty when unreadable
    qint64 oldYearBytes = 0;           // the old year database file
    std::optional<long long> articles; // rows of ANAG_ART
    std::optional<long long> listedArticles; // those the stock restoration will work
    std::optional<long long> movements;
    QString unreadable;          // why the old year could not be read
    long unreadableNumber = 0;   // the error's number, when it was one
    bool oldYearPending = false; // not read: its journal or log is left to the run
    QStringList missingTables;   // tables the run needs that the old year lacks
    bool newYearExists = false;
    bool newYearPending = false; // not read: its journal is left to the run
    NewYearWork newYearWork;     // what the new year holds that the run would replace
};

// Something the run would fail on, found by trying it reading only: one line
// of the preview, with the file or folder it concerns and what to do.
struct PreviewProblem {
    int company = 0;  // 0: every company
    QString what;     // what is wrong
    QString path;     // the file or folder, as the installation names it
    QString hostPath; // the same on this computer
    QString todo;     // what to do about it
};

struct Preview {
    QString source;     // "LOCAL" or "SERVER", with the product folder box
    QString dataRoot;   // as resolved, empty when it could not be
    QString dataFolder; // {root}dati
    QString hostDataFolder;
    std::vector<CompanyPreview> companies;
    QString safetyCopyFolder; // the folder the copy would be written to
    qint64 neededBytes = 0;   // safety copy, new year folders, one journal
    qint64 freeBytes = -1;    // -1: unknown
    // Why the run would be refused before anything is written (empty: it
    // would run). Only what the run itself refuses on.
    QString refusal;
    bool spaceRefused = false;
    // The data root was resolved, to no data folder, or could not be: the
    // run is refused before its question.
    bool noDataFolder = false;
    // Another instance holds the data root, or another program holds a
    // database the run would change: refused as for space.
    bool inUse = false;
    // What the run would fail on; those of the whole run first.
    std::vector<PreviewProblem> problems;
    bool newYearHoldsWork() const;
    // The companies a problem of their own would make end with errors.
    std::vector<int> companiesWithProblems() const;
    // No company could be done: a problem of the whole run, or one for each.
    bool nothingCanBeDone() const;
};

// Gathers the preview for the window's current source choice. Reads only.
Preview gatherPreview(const Form& form);

// The preview as text lines (CR LF), for a message box's details and the terminal.
QString previewText(const Preview& preview);

// The refusal of a run on too little free space.
QString spaceRefusal(const Preview& preview);

// Where free space is read; tests replace it. Empty function: the file system's.
void setFreeSpaceProbe(std::function<qint64(const QString& hostPath)> probe);

// Whether a folder or file may be written; tests replace it. Empty function:
// the file system's answer for the user the program runs as.
void setWritableProbe(std::function<bool(const QString& hostPath)> probe);

// The problems as lines ("Problemi:" first), empty when there are none.
QStringList problemLines(const Preview& preview);

// The refusal of a run no company of which could be done: the problems, and
// that nothing was changed.
QString problemsRefusal(const Preview& preview);
// The companies that would end with errors, for the confirmation; empty when none.
QString problemsWarning(const Preview& preview);

// Sizes as the program shows them ("1,5 MB").
QString sizeText(qint64 bytes);

} // namespace riapertura
