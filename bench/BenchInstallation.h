#pragma once
// A private drive prefix for a benchmark, with credentials and a workgroup of its own.

#include "Settings.h"
#include "WinPath.h"
#include "Workgroup.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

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

inline Installation& installation() {
    static Installation inst;
    return inst;
}

} // namespace riapertura::bench
