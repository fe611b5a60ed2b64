#include "Archive.h"

#include <gtest/gtest.h>

using namespace riapertura;

namespace {

TEST(ArchiveNames, ArticleKeyTrimsBlanksUpperCasesAndDoublesQuotes) {
    const struct {
        const char* code;
        const char* key;
    } cases[] = {
        {"abc", "ABC"}, {"  o'neil  ", "O''NEIL"}, {"A''B", "A''''B"}, {"x\t", "X\t"},
        {"", ""},       {"città", "CITTÀ"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(archive::articleKey(QString::fromUtf8(c.code)), QString::fromUtf8(c.key))
            << c.code;
}

TEST(ArchiveNames, IdentifiersAreQuotedWhole) {
    EXPECT_EQ(archive::quoteIdentifier(QStringLiteral("T_FATTURE")), QStringLiteral("[T_FATTURE]"));
    EXPECT_EQ(archive::quoteIdentifier(QStringLiteral("T_A]; drop")),
              QStringLiteral("[T_A]]; drop]"));
    EXPECT_EQ(archive::quoteIdentifier(QStringLiteral("T_")), QStringLiteral("[T_]"));
}

TEST(ArchivePaths, PathsAreGluedAsText) {
    const QString root = QStringLiteral("C:\\Program Files (x86)\\Tecnar\\");
    EXPECT_EQ(archive::dataFolder(root), root + QStringLiteral("dati"));
    EXPECT_EQ(archive::tmpFolder(QStringLiteral("D:\\x")), QStringLiteral("D:\\xdati\\Tmp\\"));
    EXPECT_EQ(archive::oldYearDatabase(root, 7),
              root + QStringLiteral("dati\\esercizi\\Azienda_7\\") + archive::oldYear() +
                  QStringLiteral("\\dati.mdb"));
    EXPECT_EQ(archive::newYearFolder(root, 10),
              root + QStringLiteral("dati\\Esercizi\\Azienda_10\\") + archive::newYear());
    EXPECT_EQ(archive::yearDatabase(root, QStringLiteral("Azienda_3"), QStringLiteral("2024")),
              root + QStringLiteral("Dati\\Esercizi\\Azienda_3\\2024\\dati.mdb"));
    EXPECT_EQ(archive::safetyCopyFolder(root, QStringLiteral("05012024")),
              root + QStringLiteral("Copia_dati_05012024"));
    EXPECT_EQ(archive::logFile(),
              QStringLiteral("c:\\programmi\\quorva\\dati\\tmp\\log_Riapertura_") +
                  archive::newYear() + QStringLiteral(".txt"));
    EXPECT_EQ(archive::newYear().toInt(), archive::oldYear().toInt() + 1);
}

TEST(ArchiveNames, CountersResetAllButProgr10) {
    const QStringList& c = archive::resetCounterColumns();
    EXPECT_EQ(c.size(), 6 + 19 + 7);
    EXPECT_FALSE(c.contains(QStringLiteral("Progr_10")));
    EXPECT_TRUE(c.contains(QStringLiteral("Progr_9")));
    EXPECT_TRUE(c.contains(QStringLiteral("Progr_11")));
    EXPECT_EQ(c.front(), QStringLiteral("Progr_Fatture"));
    EXPECT_EQ(c.back(), QStringLiteral("Progr_Mov_Iva"));
}

} // namespace
