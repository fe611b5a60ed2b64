/*
 * Reads and writes the database credentials file, refusing it when it is missing, open to group or
 * others, unreadable by QSettings or short of a key; every refusal goes through refused, which
 * names the file and the reason only.
 */
#include "access/Settings.h"

#include "base/Error.h"
#include "base/WinPath.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace riapertura::settings {

namespace {
Error refused(const QString& why) {
    return Error(
        err::SettingsRefused,
        QStringLiteral("Impostazioni del database non valide (%1): %2").arg(settingsFile(), why));
}
} // namespace

QString settingsFile() {
    return winpath::prefix() + QStringLiteral("/riapertura.ini");
}

Credentials credentials() {
    const QString path = settingsFile();
    struct stat st {};
    if (::stat(path.toLocal8Bit().constData(), &st) != 0)
        throw refused(QStringLiteral("file mancante"));
    // Any group or other permission bit refuses the file: 0600 and 0400 pass, 0640 does not.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        throw refused(
            QStringLiteral("il file deve essere leggibile solo dal proprietario (chmod 600)"));
    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        throw refused(QStringLiteral("file illeggibile"));
    Credentials c;
    c.user = ini.value(QStringLiteral("database/user")).toString();
    if (!ini.contains(QStringLiteral("database/user")) ||
        !ini.contains(QStringLiteral("database/password")))
        throw refused(QStringLiteral("mancano le chiavi user e password della sezione [database]"));
    c.password = ini.value(QStringLiteral("database/password")).toString();
    return c;
}

void writeCredentials(const Credentials& c) {
    const QString path = settingsFile();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Backslashes and quotes are escaped and the value is wrapped in quotes, so blanks, '=' or ';'
    // inside it are written as one quoted string.
    const auto quoted = [](QString v) {
        v.replace(u'\\', QStringLiteral("\\\\"));
        v.replace(u'"', QStringLiteral("\\\""));
        return u'"' + v + u'"';
    };
    const QByteArray text = (QStringLiteral("[database]\nuser=") + quoted(c.user) +
                             QStringLiteral("\npassword=") + quoted(c.password) + u'\n')
                                .toUtf8();
    // Created private before anything is written into it.
    const QByteArray local = path.toLocal8Bit();
    // The mode applies only when the file is created; fchmod then sets 0600 on a file that already
    // existed with other bits.
    const int fd = ::open(local.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw Error(err::PermissionDenied,
                    QStringLiteral("Impossibile scrivere il file %1").arg(path));
    // A single write must put out the whole text, a short one counting as failure; the descriptor
    // is closed either way.
    const bool ok = ::fchmod(fd, 0600) == 0 &&
                    ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    if (!ok)
        throw Error(err::PermissionDenied,
                    QStringLiteral("Impossibile scrivere il file %1").arg(path));
}

} // namespace riapertura::settings
