/*
 * Maps Windows-form paths onto a host folder tree under the prefix, and back. toHost first picks a
 * base from the path's drive, UNC, rooted or relative form. It then walks the components, matching
 * each existing one without regard to case through matchComponent; once one is missing, the rest
 * keep their spelling. toWindows reverses the mapping for message text and tries both the prefix
 * as given and its canonical form. hostPathsIn finds drive paths in a message and maps each one
 * through toHost.
 */
#include "base/WinPath.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>

namespace riapertura::winpath {

namespace {

bool isSeparator(QChar c) {
    return c == u'\\' || c == u'/';
}

// The existing entry of `dir` that `name` names, or `name` itself.
QString matchComponent(const QString& dir, const QString& name) {
    // The exact spelling wins before any folder listing, so a folder holding both "Dati" and
    // "dati" resolves "dati" to itself.
    if (QFileInfo::exists(dir + u'/' + name))
        return name;
    QDir d(dir);
    if (!d.exists())
        return name;
    QStringList matches;
    const QStringList entries =
        d.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            matches << entry;
    }
    if (matches.isEmpty())
        return name;
    // Sorting makes the choice stable when several case variants exist. For "DATI" with entries
    // "dati" and "Dati", ordering by UTF-16 code units puts "Dati" first.
    std::sort(matches.begin(), matches.end());
    return matches.front();
}

} // namespace

QString prefix() {
    const QByteArray explicitPrefix = qgetenv("RIAPERTURA_PREFIX");
    if (!explicitPrefix.isEmpty())
        return QDir::cleanPath(QString::fromLocal8Bit(explicitPrefix));
    const QByteArray xdg = qgetenv("XDG_DATA_HOME");
    if (!xdg.isEmpty())
        return QDir::cleanPath(QString::fromLocal8Bit(xdg) + QStringLiteral("/riapertura"));
    return QDir::homePath() + QStringLiteral("/.local/share/riapertura");
}

QString toWindows(const QString& hostPath) {
    const QString path = QDir::cleanPath(hostPath);
    // The engine names its files by their canonical path, which may differ
    // from the prefix as given when a link lies on the way.
    const QString given = prefix();
    for (const QString& base : {given, QFileInfo(given).canonicalFilePath()}) {
        if (base.isEmpty() || !path.startsWith(base + u'/'))
            continue;
        const QString rest = path.mid(base.size() + 1);
        const qsizetype slash = rest.indexOf(u'/');
        const QString head = rest.left(slash < 0 ? rest.size() : slash);
        QString tail = slash < 0 ? QString() : rest.mid(slash + 1);
        tail.replace(u'/', u'\\');
        // For example, prefix/unc/srv/archivi becomes \\srv\archivi. A bare prefix/unc with
        // nothing after it is not mapped.
        if (head == QLatin1String("unc") && !tail.isEmpty())
            return QStringLiteral("\\\\") + tail;
        // For example, prefix/c/dati/x.mdb becomes C:\dati\x.mdb. A head that is not a single
        // letter falls through to the next base.
        if (head.size() == 1 && head[0].isLetter())
            return head.toUpper() + QStringLiteral(":\\") + tail;
    }
    // The path is returned as given, not in its cleaned form.
    return hostPath;
}

bool endsWithSeparator(const QString& windowsPath) {
    return !windowsPath.isEmpty() && isSeparator(windowsPath.back());
}

QString toHost(const QString& windowsPath) {
    QString base;
    QString rest = windowsPath;
    // A leading pair of separators, in either direction, marks a UNC path.
    if (rest.size() >= 2 && isSeparator(rest[0]) && isSeparator(rest[1])) {
        base = prefix() + QStringLiteral("/unc");
        rest = rest.mid(2);
    } else if (rest.size() >= 2 && rest[1] == u':' && rest[0].isLetter()) {
        base = prefix() + u'/' + rest[0].toLower();
        rest = rest.mid(2);
    } else if (!rest.isEmpty() && isSeparator(rest[0])) {
        // A rooted path keeps its leading separator in rest; the empty first component this
        // produces is skipped below.
        base = prefix() + QStringLiteral("/c");
    } else {
        base = QDir::currentPath();
    }

    QString host = base;
    bool existing = true;
    qsizetype start = 0;
    // The test is <= so that the component after the last separator is handled too; start ends at
    // rest.size()+1.
    while (start <= rest.size()) {
        qsizetype end = start;
        while (end < rest.size() && !isSeparator(rest[end]))
            ++end;
        const QString component = rest.mid(start, end - start);
        start = end + 1;
        // Empty components from runs of separators, and "." components, are skipped; this is what
        // collapses them.
        if (component.isEmpty() || component == u'.')
            continue;
        if (component == QStringLiteral("..")) {
            const qsizetype slash = host.lastIndexOf(u'/');
            // ".." never climbs above base. With base /p/c and host /p/c the last slash is at 2,
            // which is not past 3, so nothing is cut; host /p/c/dati is cut back to /p/c.
            if (slash > base.size() - 1 && host.size() > base.size())
                host.truncate(slash);
            // Existence is checked again after climbing, so later components are matched by case
            // again.
            existing = QFileInfo::exists(host);
            continue;
        }
        // Below a missing component nothing can exist, so names are kept as spelled and no folder
        // is listed.
        const QString name = existing ? matchComponent(host, component) : component;
        host += u'/' + name;
        if (existing)
            existing = QFileInfo::exists(host);
    }
    return host;
}

QStringList hostPathsIn(const QString& text) {
    static const QRegularExpression windowsPath(QStringLiteral("[A-Za-z]:\\\\[^'\"\\r\\n]*"));
    QStringList hosts;
    for (QRegularExpressionMatchIterator it = windowsPath.globalMatch(text); it.hasNext();) {
        QString path = it.next().captured(0).trimmed();
        // Trailing dots are removed so that a full stop ending a sentence is not taken as part of
        // the name.
        while (path.endsWith(u'.'))
            path.chop(1);
        const QString host = toHost(path);
        // Duplicates are dropped by comparing host paths, so two spellings that resolve to one
        // file appear once.
        if (!hosts.contains(host))
            hosts << host;
    }
    return hosts;
}

} // namespace riapertura::winpath
