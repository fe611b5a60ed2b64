#pragma once
// A private drive prefix for a benchmark, with credentials and a workgroup of
// its own, and a window that answers every message box.

#include "EventLog.h"
#include "access/Settings.h"
#include "access/Workgroup.h"
#include "base/WinPath.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

namespace riapertura::bench {

inline const QString kRoot = QStringLiteral("C:\\Bench\\");
inline const QString kWorkgroup = QStringLiteral("C:\\Bench\\System.mdw");

struct Installation {
    QTemporaryDir dir;
    Installation() {
        qputenv("RIAPERTURA_PREFIX", dir.path().toLocal8Bit());
        settings::writeCredentials({QStringLiteral("bench"), QStringLiteral("bench-only")});
        QDir().mkpath(QFileInfo(winpath::toHost(kWorkgroup)).absolutePath());
        workgroup::setAccount(kWorkgroup, QStringLiteral("bench"), QStringLiteral("bench-only"));
    }
};

// The window without a display; message boxes are counted and answered OK.
class BenchForm : public EventLogForm {
public:
    int boxes = 0;
    MsgAnswer MsgBox(const QString&, MsgButtons, MsgIcon, const QString&) override {
        ++boxes;
        return MsgAnswer::Ok;
    }
    void DoEvents() override {}
    void setBusyPointer(bool busy) override { busy_ = busy; }
};

inline Installation& installation() {
    static Installation inst;
    return inst;
}

// A statement of a benchmark's setup; a failure ends the benchmark.
inline void exec(sqlite3* db, const QString& sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &msg) != SQLITE_OK) {
        std::fprintf(stderr, "bench setup failed: %s\n", msg ? msg : "");
        std::abort();
    }
}

} // namespace riapertura::bench
