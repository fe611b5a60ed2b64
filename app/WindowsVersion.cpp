/*
 * Names a Windows version from its platform id and version numbers. The version read is fixed at
 * platform 2, version 6.2, build 9200, so VERSIONE_WINDOWS always returns "Windows Vista".
 */
#include "WindowsVersion.h"

namespace riapertura {

OsVersionInfo GetVersionExA() {
    OsVersionInfo info;
    info.dwMajorVersion = 6;
    info.dwMinorVersion = 2;
    info.dwBuildNumber = 9200;
    info.dwPlatformId = 2;
    return info;
}

QString versionName(const OsVersionInfo& info) {
    const unsigned long major = info.dwMajorVersion;
    const unsigned long minor = info.dwMinorVersion;
    // Platform 0 needs no numbers; for 1 the minor number decides, for 2 the major, and an
    // unlisted number gives an empty name; any other platform id gives "Failed".
    switch (info.dwPlatformId) {
    case 0:
        return QStringLiteral("Windows 3.x");
    case 1:
        if (minor == 0)
            return QStringLiteral("Windows 95");
        if (minor == 10)
            return major == 4 ? QStringLiteral("Windows 98 OSR2") : QStringLiteral("Windows 98");
        if (minor == 90)
            return QStringLiteral("Windows Millenium");
        return QString();
    case 2:
        if (major == 3)
            return QStringLiteral("Windows NT 3.51");
        if (major == 4)
            return QStringLiteral("Windows NT 4.0");
        if (major == 5)
            return minor == 0 ? QStringLiteral("Windows 2000") : QStringLiteral("Windows XP");
        // Only 6.1 is Windows 7; 6.2, as read here, falls to "Windows Vista".
        if (major == 6)
            return minor == 1 ? QStringLiteral("Windows 7") : QStringLiteral("Windows Vista");
        return QString();
    default:
        return QStringLiteral("Failed");
    }
}

namespace Modulo_RIAPERTURAANNO {

QString ProgramFolderName;

QString VERSIONE_WINDOWS() {
    return versionName(GetVersionExA());
}

} // namespace Modulo_RIAPERTURAANNO

} // namespace riapertura
