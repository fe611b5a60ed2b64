/*
 * Builds, once per process, a temporary drive prefix holding stored credentials and a workgroup
 * account for the fuzz targets to use.
 */
#include "FuzzScratch.h"

#include "access/Settings.h"
#include "access/Workgroup.h"

#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

namespace riapertura::fuzz {

const QString& scratchPrefix() {
    static const QString prefix = [] {
        // Static, so the folder lives until the process exits instead of being removed once the
        // lambda returns.
        static QTemporaryDir dir;
        if (!dir.isValid())
            violated("no scratch folder");
        qputenv("RIAPERTURA_PREFIX", QFile::encodeName(dir.path()));
        settings::writeCredentials({QStringLiteral("Velmaro"), QStringLiteral("fuzz-password")});
        QDir().mkpath(dir.path() + QStringLiteral("/c/fuzz"));
        workgroup::setAccount(QStringLiteral("C:\\fuzz\\System.mdw"), QStringLiteral("Velmaro"),
                              QStringLiteral("fuzz-password"));
        return dir.path();
    }();
    return prefix;
}

QString workgroup() {
    // Called first so the prefix and account exist before anyone uses the path.
    scratchPrefix();
    return QStringLiteral("C:\\fuzz\\System.mdw");
}

QString text(const uint8_t* data, size_t size) {
    return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
}

void violated(const char* what) {
    std::fprintf(stderr, "check failed: %s\n", what);
    // Aborting makes the fuzzer record the failed check as a crash.
    std::abort();
}

} // namespace riapertura::fuzz
