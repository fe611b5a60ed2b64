#pragma once
// Naming of the running Windows version, and the programs folder name chosen from it.

#include <QString>

namespace riapertura {

// The fields of OSVERSIONINFOA that the naming consults.
struct OsVersionInfo {
    unsigned long dwOSVersionInfoSize = 148;
    unsigned long dwMajorVersion = 0;
    unsigned long dwMinorVersion = 0;
    unsigned long dwBuildNumber = 0;
    unsigned long dwPlatformId = 0;
};

// What this machine reports in place of GetVersionExA: platform 2 (NT),
// version 6.2 -- what every Windows since 8 reports to a program that
// declares no newer compatibility. The name is then "Windows Vista" and the
// programs folder "Program files", as on the systems the product runs on today.
OsVersionInfo GetVersionExA();

// The name of a version by the platform id and the major and minor numbers.
QString versionName(const OsVersionInfo& info);

// Module Modulo_RIAPERTURAANNO.
namespace Modulo_RIAPERTURAANNO {
QString VERSIONE_WINDOWS();
// "Program files" or "Programmi", chosen at window load.
extern QString ProgramFolderName;
} // namespace Modulo_RIAPERTURAANNO

} // namespace riapertura
