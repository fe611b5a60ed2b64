/*
 * Checks through a parameterised table that versionName maps a platform id with major and minor
 * numbers to a display name, including unknown platforms expected to read Failed and combinations
 * expected to give an empty name. Two further tests cover a zeroed record and the running machine,
 * where the reported record size, the module's version name and the program folder Form_Load sets
 * are checked.
 */
#include "Run.h"
#include "TestEnv.h"
#include "WindowsVersion.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

using namespace riapertura;

namespace {

struct VersionCase {
    unsigned long platform, major, minor;
    const char* name;
};

// GoogleTest finds this through argument-dependent lookup, so failure messages show a case as
// platform.major.minor, for example 1.4.10, instead of raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.platform << '.' << c.major << '.' << c.minor;
}

class VersionTable : public testing::TestWithParam<VersionCase> {};

TEST_P(VersionTable, NamesTheVersion) {
    const VersionCase c = GetParam();
    OsVersionInfo info;
    info.dwPlatformId = c.platform;
    info.dwMajorVersion = c.major;
    info.dwMinorVersion = c.minor;
    EXPECT_EQ(versionName(info), QString::fromUtf8(c.name));
}

INSTANTIATE_TEST_SUITE_P(
    Whole, VersionTable,
    testing::Values(VersionCase{0, 0, 0, "Windows 3.x"}, VersionCase{0, 7, 3, "Windows 3.x"},
                    VersionCase{1, 4, 0, "Windows 95"}, VersionCase{1, 9, 0, "Windows 95"},
                    VersionCase{1, 4, 10, "Windows 98 OSR2"}, VersionCase{1, 5, 10, "Windows 98"},
                    VersionCase{1, 4, 90, "Windows Millenium"}, VersionCase{1, 4, 50, ""},
                    VersionCase{2, 3, 51, "Windows NT 3.51"},
                    VersionCase{2, 4, 0, "Windows NT 4.0"}, VersionCase{2, 5, 0, "Windows 2000"},
                    VersionCase{2, 5, 1, "Windows XP"}, VersionCase{2, 5, 2, "Windows XP"},
                    VersionCase{2, 6, 1, "Windows 7"}, VersionCase{2, 6, 0, "Windows Vista"},
                    VersionCase{2, 6, 2, "Windows Vista"}, VersionCase{2, 6, 3, "Windows Vista"},
                    VersionCase{2, 2, 0, ""}, VersionCase{2, 10, 0, ""},
                    VersionCase{3, 6, 1, "Failed"}, VersionCase{7, 0, 0, "Failed"}),
    [](const testing::TestParamInfo<VersionCase>& test) {
        // Builds names such as Platform1_4_10; GoogleTest rejects duplicate names, so each triple
        // may appear once in the list.
        const VersionCase& c = test.param;
        return "Platform" + std::to_string(c.platform) + "_" + std::to_string(c.major) + "_" +
               std::to_string(c.minor);
    });

TEST(VersionTable, FailedCallLeavesZeroedRecord) {
    // A value-initialized OsVersionInfo has every field zero, which falls in the platform 0 row
    // named Windows 3.x.
    EXPECT_EQ(versionName(OsVersionInfo{}), QStringLiteral("Windows 3.x"));
}

TEST(ProgramFolder, ThisMachineReportsVersion62AndProgramFiles) {
    const OsVersionInfo info = GetVersionExA();
    EXPECT_EQ(info.dwOSVersionInfoSize, 148u);
    EXPECT_EQ(Modulo_RIAPERTURAANNO::VERSIONE_WINDOWS(), QStringLiteral("Windows Vista"));
    test::TestForm form;
    Form_Load(form);
    EXPECT_EQ(Modulo_RIAPERTURAANNO::ProgramFolderName, QStringLiteral("Program files"));
}

} // namespace
