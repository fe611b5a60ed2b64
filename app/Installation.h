#pragma once
// The installation a run, an operation, the preview or the restore works on:
// where the window's source choice leads (the data root and the workgroup
// file, resolved as the run resolves them), whether its data folder is there,
// its companies and their names, and its safety copies. Typed facts for the
// code around the procedures; the window model keeps only what the
// procedures read (Form::DataRoot, the roster).

#include "Form.h"
#include "files/Manifest.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace riapertura {

// The window's choice of where the data is: the local product folder (or its
// Quorva folder), or the server path the system database names.
struct Source {
    bool server = false; // cmbSorgente 1
    bool quorva = false; // chkQuorva
    static Source of(const Form& form);
    // "LOCAL" or "SERVER", with the product folder box.
    QString text() const;
};

// A safety copy below the data root: its folder name, when it was completed,
// the size of its files, and the quick check against its manifest (entries and
// sizes; the restore itself compares the contents too).
struct SafetyCopy {
    QString name;
    QDateTime made;
    qint64 bytes = 0;
    manifest::Check check;
};

// A copy checked against its manifest: entries and sizes, with `contents`
// their bytes too. A check that fails to run reads as a damaged copy.
manifest::Check checkSafetyCopy(const QString& folder, bool contents);

// How a copy's check reads in the list of copies.
QString checkText(const manifest::Check& check);

class Installation {
public:
    // Runs one step of the resolution (its name, its body); true when it
    // succeeded. The run records and shows a failed step; others drop it.
    using StepRunner = std::function<bool(const QString& name, const std::function<void()>& body)>;

    Installation() = default;
    Installation(QString dataRoot, QString workgroup)
        : dataRoot_(std::move(dataRoot)), workgroup_(std::move(workgroup)) {}

    // The system database, the data root and the workgroup file of a source
    // choice. The system database is opened on `system` and read through
    // `systemRs`, which the caller may keep open. A step that fails leaves
    // its part empty: never an earlier resolution's.
    static Installation resolve(const Source& source, db::Connection& system,
                                std::unique_ptr<db::Recordset>& systemRs, const StepRunner& step);
    // The same with a connection of its own; failed steps are dropped.
    static Installation resolve(const Source& source);

    const QString& dataRoot() const { return dataRoot_; }
    const QString& workgroup() const { return workgroup_; }
    // "{root}dati"; empty without a data root.
    QString dataFolder() const;

    // Why nothing can be done below the data root (none resolved, no data
    // folder); empty when it can.
    QString problem() const;

    // The companies the roster counts: 1 to 10, those with an old year database.
    std::vector<int> roster() const;
    // The companies (1 to 10) with both an old and a new year database.
    std::vector<int> companiesWithBothYears() const;
    // The old and new year databases of those companies: the files a run or
    // an operation changes or replaces.
    QStringList companyDatabases(const std::vector<int>& companies) const;
    // The files a run changes or replaces: the roster's databases, and every
    // file of their new year folders.
    QStringList runFiles() const;
    // Ragione_Sociale1 of company n in its old year, empty when it cannot be read.
    QString companyName(int n) const;

    // The safety copies below the data root, newest first, each with its quick check.
    std::vector<SafetyCopy> safetyCopies() const;

private:
    QString dataRoot_;
    QString workgroup_;
};

// Why there is no data root: the server choice found no path.
QString unresolvedDataRoot();

} // namespace riapertura
