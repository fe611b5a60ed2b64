#pragma once
// Shared fixtures of the tests: a private drive prefix in a temporary folder
// with the settings file and the workgroup files, raw SQLite helpers to build
// the few rows a case needs, and a window that records its message boxes.

#include "EventLog.h"
#include "Form.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <cstdio>
#include <deque>
#include <vector>

namespace riapertura::test {

inline const QString kUser = QStringLiteral("Velmaro");
inline const QString kPassword = QStringLiteral("xR482930wL");
// Workgroup file of the company databases on a 64-bit installation.
inline const QString kWorkgroup =
    QStringLiteral("C:\\Program Files (x86)\\Tecnar\\Dati\\system\\System.mdw");
inline const QString kDataRoot = QStringLiteral("C:\\Program Files (x86)\\Tecnar\\");

// A drive prefix of its own for one test: RIAPERTURA_PREFIX points at a
// temporary folder holding riapertura.ini (mode 0600) and, unless told
// otherwise, the workgroup files of the system database and of the
// companies. The previous prefix comes back when the object goes.
class TempPrefix {
public:
    explicit TempPrefix(bool withWorkgroups = true);
    ~TempPrefix();
    QString root() const { return dir_.path(); }
    // Host path of a Windows path under this prefix.
    static QString host(const QString& windowsPath);
    // Creates the folders of a Windows path (the path itself is a folder).
    static void mkpath(const QString& windowsPath);
    // Writes a file (and its folders).
    static void writeFile(const QString& windowsPath, const QByteArray& content);
    static QByteArray readFile(const QString& windowsPath);

private:
    QTemporaryDir dir_;
    QByteArray previous_;
    bool hadPrevious_ = false;
};

// Creates (or extends) an SQLite database at a Windows path, running a script
// of statements in SQLite's own dialect. Folders are created.
void execSql(const QString& windowsPath, const QString& script);
// First column of every row of a query, read with plain SQLite.
QVariantList column(const QString& windowsPath, const QString& query);
// The single value of a query (null QVariant when no row).
QVariant scalar(const QString& windowsPath, const QString& query);

// A window without a display: controls are plain values, message boxes are
// recorded and answered from a queue (default: the default button).
class TestForm : public EventLogForm {
public:
    struct Box {
        QString text;
        MsgButtons buttons;
        MsgIcon icon;
        QString title; // as passed: empty means the application's title
    };
    std::vector<Box> boxes;
    std::deque<MsgAnswer> answers; // consumed in order
    int doEvents = 0;
    int closes = 0;
    std::vector<bool> pointerChanges;

    MsgAnswer MsgBox(const QString& text, MsgButtons buttons, MsgIcon icon,
                     const QString& title = QString()) override;
    // Per restoration, the last count it gave (worked, total).
    std::vector<std::pair<long long, long long>> articleCounts;
    void articlesWorked(long long done, long long total) override {
        if (done == 1 || articleCounts.empty())
            articleCounts.emplace_back();
        articleCounts.back() = {done, total};
    }
    void DoEvents() override { ++doEvents; }
    void setBusyPointer(bool busy) override {
        busy_ = busy;
        pointerChanges.push_back(busy);
    }
    bool windowWasClosed() const { return closes > 0; }

protected:
    void windowClosed() override { ++closes; }
};

// A working day of the new year (10 February, 08:30): the run button is enabled.
QDateTime aDayOfTheNewYear();

// Standard streams of one batch run, kept in temporary files; standard
// input is not a terminal.
struct Streams {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::FILE* in = std::tmpfile();
    Streams() = default;
    Streams(const Streams&) = delete;
    Streams& operator=(const Streams&) = delete;
    ~Streams();
    // Everything written to f so far, as UTF-8.
    static QString read(std::FILE* f);
};

} // namespace riapertura::test
