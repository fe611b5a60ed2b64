/*
 * Builds the names the reopening works with: the two years, company keys, the log file and folder
 * paths under a root, connection strings carrying the credentials from the settings file, stock
 * column and depot names, and the tables and counter columns treated specially elsewhere. It also
 * quotes identifiers, cuts trailing blanks from table names and turns article codes into the keys
 * they are compared by.
 */
#include "archive/Archive.h"

#include <array>

#include "access/Settings.h"
#include "base/CodePage.h"
#include "db/Value.h"

namespace riapertura::archive {

QString oldYear() {
    return QStringLiteral(RIAPERTURA_OLD_YEAR_TEXT);
}
QString newYear() {
    return QStringLiteral(RIAPERTURA_NEW_YEAR_TEXT);
}

// companyKey(3) is "Azienda_3".
QString companyKey(int n) {
    return QStringLiteral("Azienda_") + QString::number(n);
}

QString logFile() {
    return kLogFolder + QStringLiteral("log_Riapertura_") + newYear() + QStringLiteral(".txt");
}

// Plain concatenation: the root must end in a backslash, giving root\dati.
QString dataFolder(const QString& root) {
    return root + QStringLiteral("dati");
}
QString tmpFolder(const QString& root) {
    return root + QStringLiteral("dati\\Tmp\\");
}
QString safetyCopyFolder(const QString& root, const QString& ddmmyyyy) {
    return root + QStringLiteral("Copia_dati_") + ddmmyyyy;
}
QString oldYearFolder(const QString& root, int n) {
    // For company 3: the root, then dati\esercizi\Azienda_3\, then oldYear().
    return root + QStringLiteral("dati\\esercizi\\") + companyKey(n) + u'\\' + oldYear();
}
QString oldYearDatabase(const QString& root, int n) {
    return oldYearFolder(root, n) + QStringLiteral("\\dati.mdb");
}
QString newYearFolder(const QString& root, int n) {
    return root + QStringLiteral("dati\\Esercizi\\") + companyKey(n) + u'\\' + newYear();
}
QString yearDatabase(const QString& root, const QString& key, const QString& year) {
    return root + QStringLiteral("Dati\\Esercizi\\") + key + u'\\' + year +
           QStringLiteral("\\dati.mdb");
}

namespace {
// A connection string value, quoted when it holds a character that would end
// it or begins with one that would open a quoted value: any value reads back as it was.
QString csValue(const QString& value) {
    // Quoted for ';', '"', a leading single quote or leading or trailing whitespace, with inner
    // quotes doubled: pa;ss gives "pa;ss", a"b gives "a""b".
    if (!value.contains(u';') && !value.contains(u'"') && !value.startsWith(u'\'') &&
        value.trimmed() == value)
        return value;
    QString quoted = value;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}
} // namespace

// Reads the settings file again on each call, so it throws whatever credentials() throws; every
// value goes through csValue.
QString connectionString(const QString& dataSource, const QString& workgroup) {
    const settings::Credentials c = settings::credentials();
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Password=") + csValue(c.password) +
           QStringLiteral(";User ID=") + csValue(c.user) + QStringLiteral(";Data Source=") +
           csValue(dataSource) +
           QStringLiteral(";Persist Security Info=True;Jet OLEDB:System database=") +
           csValue(workgroup);
}

QString systemConnectionString() {
    return connectionString(kSystemDatabase, kSystemWorkgroup);
}

// Named once per depot: the cursors find a column by the address of a text they were given before.
const QString& stockColumn(int depot) {
    // Index 0 stays empty and depots 1 to 5 are named, depot 1 capitalised and the others
    // lowercase; at() throws for any index past 5, a negative depot included once converted to
    // size_t.
    static const std::array<QString, 6> names = [] {
        std::array<QString, 6> n;
        for (int d = 1; d <= 5; ++d)
            n[size_t(d)] = d == 1 ? QStringLiteral("Giacenza1")
                                  : QStringLiteral("giacenza") + QString::number(d);
        return n;
    }();
    return names.at(size_t(depot));
}

QString depotCode(int depot) {
    // Two digits, zero-padded: 3 gives "03", 12 gives "12".
    return QStringLiteral("%1").arg(depot, 2, 10, QChar(u'0'));
}

const QStringList& exemptDocumentTables() {
    static const QStringList names{QStringLiteral("DISTINTA_BASE"),
                                   QStringLiteral("LISTINO_AUTO_1"),
                                   QStringLiteral("ORDINE_CLIENTE"), QStringLiteral("PREVENTIVI")};
    return names;
}

const QStringList& resetCounterColumns() {
    // Six named counters, Progr_1 to Progr_20 without Progr_10, then seven more: 32 names.
    static const QStringList columns = [] {
        QStringList c{QStringLiteral("Progr_Fatture"),    QStringLiteral("Progr_ddt"),
                      QStringLiteral("Progr_OrdFor"),     QStringLiteral("Progr_Carico_Merce"),
                      QStringLiteral("Progr_Preventivo"), QStringLiteral("Progr_Bolla")};
        for (int n = 1; n <= 20; ++n) {
            if (n != 10)
                c << QStringLiteral("Progr_") + QString::number(n);
        }
        c << QStringLiteral("Codice_Libero") << QStringLiteral("Contatore_Corpo_Documenti")
          << QStringLiteral("Progr_Mov_Mag") << QStringLiteral("Progr_Mov_Cont")
          << QStringLiteral("Progr_Mov_Provv") << QStringLiteral("Progr_Mov_Trasp")
          << QStringLiteral("Progr_Mov_Iva");
        return c;
    }();
    return columns;
}

// Square brackets, with each ']' doubled: a]b gives [a]]b].
QString quoteIdentifier(const QString& name) {
    QString quoted;
    quoted.reserve(name.size() + 2);
    quoted += u'[';
    for (const QChar c : name) {
        quoted += c;
        if (c == u']')
            quoted += c;
    }
    quoted += u']';
    return quoted;
}

// Only the name's trailing whitespace, of any kind, is cut; leading blanks and the prefix stay.
QString documentTable(const QString& prefix, const QString& name) {
    qsizetype end = name.size();
    while (end > 0 && name[end - 1].isSpace())
        --end;
    return prefix + name.left(end);
}

// Only the space character counts; tabs and other whitespace stay.
QString trimBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == u' ')
        ++begin;
    while (end > begin && text[end - 1] == u' ')
        --end;
    return text.mid(begin, end - begin);
}

// The compared key with each single quote doubled, for use inside a single-quoted SQL literal.
QString articleKey(const QString& code) {
    QString key = comparedKey(code);
    key.replace(u'\'', QStringLiteral("''"));
    return key;
}

// comparedCode keeps blanks while comparedKey trims spaces first, so " A1 " and "A1" share a key
// but not a code.
QString comparedCode(const QString& code) {
    return ucase(code);
}

QString comparedKey(const QString& code) {
    return ucase(trimBlanks(code));
}

} // namespace riapertura::archive
