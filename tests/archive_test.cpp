#include "archive/Archive.h"
#include "archive/CodeTable.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>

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

// The table grows through many rebuilds of its index, takes entries out and
// back, and tells texts apart that differ only in case, blanks or length.
TEST(CodeTable, FindsWhatWasAddedAndNothingTakenOut) {
    archive::CodeTable<qint64> table;
    EXPECT_EQ(table.find(QStringLiteral("A")), nullptr); // empty, no index yet
    EXPECT_FALSE(table.take(QStringLiteral("A")));
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        bool added = false;
        table.at(QStringLiteral("ART%1").arg(i), &added) = i;
        EXPECT_TRUE(added);
    }
    bool added = true;
    table.at(QStringLiteral("ART7"), &added) += 1000;
    EXPECT_FALSE(added);
    EXPECT_EQ(table.size(), n);
    for (int i = 0; i < n; i += 3) {
        const qint64* v = table.find(QStringLiteral("ART%1").arg(i));
        ASSERT_NE(v, nullptr) << i;
        EXPECT_EQ(*v, i == 7 ? 1007 : i);
    }
    for (const char* other : {"art1", "ART1 ", "ART", "", "ART000001", "ART20000"})
        EXPECT_EQ(table.find(QString::fromUtf8(other)), nullptr) << other;

    // Taken out: gone, once; the rest stays found past it.
    for (int i = 0; i < n; i += 2)
        EXPECT_EQ(table.take(QStringLiteral("ART%1").arg(i)), std::optional<qint64>(i)) << i;
    EXPECT_FALSE(table.take(QStringLiteral("ART0")));
    EXPECT_EQ(table.size(), n / 2);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(table.find(QStringLiteral("ART%1").arg(i)) != nullptr, i % 2 == 1) << i;

    // Added again after being taken out: a new, empty entry.
    table.at(QStringLiteral("ART4"), &added);
    EXPECT_TRUE(added);
    EXPECT_EQ(*table.find(QStringLiteral("ART4")), 0);
    EXPECT_EQ(table.size(), n / 2 + 1);
}

TEST(CodeTable, ReservedRoomKeepsEntriesWhole) {
    archive::CodeTable<std::array<int, 3>> table;
    table.at(QStringLiteral("X")) = {1, 2, 3};
    table.reserve(5000); // the index rebuilt around an existing entry
    for (int i = 0; i < 5000; ++i)
        table.at(QString::number(i))[1] = i;
    EXPECT_EQ(*table.find(QStringLiteral("X")), (std::array<int, 3>{1, 2, 3}));
    EXPECT_EQ((*table.find(QStringLiteral("4999")))[1], 4999);
    EXPECT_EQ(table.size(), 5001);
}

// A key is its whole text: texts that differ in a letter beyond A to Z, in a
// character beyond the first plane or in a lone half of one are told apart,
// and a key longer than a block of keys is kept whole.
TEST(CodeTable, KeysAreTheirWholeText) {
    const QString longKey = QString(70000, u'à') + u'x';
    const QString keys[] = {
        QString(),
        QStringLiteral("CAFFÈ"),
        QStringLiteral("CAFFè"),
        QStringLiteral("CAFFE"),
        QStringLiteral("CAFFÈ "),
        QStringLiteral("€"),
        QString::fromUtf16(u"\U0001F600"), // a pair of surrogates
        QString(QChar(0xD83D)),            // its first half alone
        QString(QChar(0xD83D)) + u'x',     // a lone half before a letter
        QString(QChar(0xFFFD)),            // what a converter may put for a lone half
        QStringLiteral("?"),
        longKey,
        longKey.chopped(1) + u'y',
    };
    archive::CodeTable<qint64> table;
    qint64 n = 0;
    for (const QString& key : keys)
        table.at(key) = ++n;
    EXPECT_EQ(table.size(), n);
    n = 0;
    for (const QString& key : keys) {
        const qint64* found = table.find(key);
        ASSERT_NE(found, nullptr) << n;
        EXPECT_EQ(*found, ++n);
    }
    EXPECT_EQ(table.find(QStringLiteral("caffè")), nullptr);
    EXPECT_EQ(table.find(longKey.chopped(1)), nullptr);
}

// Nothing moves as the table grows: a reference taken first still reads and
// writes its entry after the table has grown many times over.
TEST(CodeTable, EntriesStayWhereTheyAreAsTheTableGrows) {
    archive::CodeTable<std::array<double, 5>> table;
    std::array<double, 5>& first = table.at(QStringLiteral("FIRST"));
    first[4] = 2.5;
    for (int i = 0; i < 100000; ++i)
        table.at(QStringLiteral("ART%1").arg(i))[0] = i;
    first[0] = 7;
    EXPECT_EQ(*table.find(QStringLiteral("FIRST")), (std::array<double, 5>{7, 0, 0, 0, 2.5}));
    EXPECT_EQ((*table.find(QStringLiteral("ART99999")))[0], 99999);
    EXPECT_EQ(table.size(), 100001);
    // Moved whole to another table.
    archive::CodeTable<std::array<double, 5>> other = std::move(table);
    EXPECT_EQ(&*other.find(QStringLiteral("FIRST")), &first);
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
