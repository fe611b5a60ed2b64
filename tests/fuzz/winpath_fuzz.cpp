// The Windows-path mapping: a drive, UNC or rooted path always lands below
// the drive prefix, whatever its "..", separators and names.

#include "FuzzScratch.h"
#include "base/WinPath.h"

#include <QDir>

using namespace riapertura;

namespace {

bool absoluteWindowsPath(const QString& p) {
    const auto separator = [](QChar c) { return c == u'\\' || c == u'/'; };
    if (p.size() >= 2 && p[0].isLetter() && p[0].unicode() < 128 && p[1] == u':')
        return true; // "X:..." (drive-relative forms too: they use the drive's root)
    return !p.isEmpty() && separator(p[0]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString prefix = QDir(fuzz::scratchPrefix()).canonicalPath();
    const QString path = fuzz::text(data, size);
    const QString host = winpath::toHost(path);
    if (!absoluteWindowsPath(path))
        return 0;
    const QString clean = QDir::cleanPath(host);
    if (!(clean + u'/').startsWith(prefix + u'/'))
        fuzz::violated("an absolute Windows path resolved outside the drive prefix");
    return 0;
}
