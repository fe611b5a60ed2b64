// The parts of a connection string that the layer reads.
#include "db/Db.h"

#include "base/Error.h"

namespace riapertura::db {

// Reads key=value parts separated by ";". Keys are trimmed and matched without regard to case;
// unknown keys are ignored, and a repeated key keeps its last value. A value may be quoted with "
// or '. For example, Data Source="C:\a;b.mdb";Provider=Microsoft.Jet.OLEDB.4.0 gives the data
// source C:\a;b.mdb.
ConnectionString ConnectionString::parse(const QString& text) {
    ConnectionString cs;
    bool haveProvider = false;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const qsizetype eq = text.indexOf(u'=', i);
        if (eq < 0) {
            // Trailing text without "=" is refused unless it is blank or a lone ";".
            if (!text.mid(i).trimmed().isEmpty() && text.mid(i).trimmed() != QLatin1String(";"))
                throw Error(
                    err::InvalidArgument,
                    QStringLiteral("Stringa di connessione non valida: una parte senza '='."));
            break;
        }
        const QString key = text.mid(i, eq - i).trimmed();
        // A ";" inside the key means that a part before it had no "=". For example,
        // "abc;Provider=x" gives the key "abc;Provider".
        if (key.contains(u';'))
            throw Error(err::InvalidArgument,
                        QStringLiteral("Stringa di connessione non valida: una parte senza '='."));
        i = eq + 1;
        // Only spaces are skipped here, so a quote that follows a tab is read as part of an
        // unquoted value.
        while (i < n && text[i] == u' ')
            ++i;
        QString value;
        if (i < n && (text[i] == u'"' || text[i] == u'\'')) {
            const QChar q = text[i++];
            bool closed = false;
            while (i < n) {
                if (text[i] == q) {
                    // Two quote characters in a row stand for one: 'it''s' gives it's.
                    if (i + 1 < n && text[i + 1] == q) {
                        value += q;
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                value += text[i++];
            }
            if (!closed)
                throw Error(
                    err::InvalidArgument,
                    QStringLiteral("Stringa di connessione non valida: valore tra virgolette non "
                                   "chiuso."));
            while (i < n && text[i] == u' ')
                ++i;
            // After the closing quote only spaces may come before a ";" or the end of the text.
            if (i < n && text[i] != u';')
                throw Error(
                    err::InvalidArgument,
                    QStringLiteral("Stringa di connessione non valida: testo dopo un valore tra "
                                   "virgolette."));
        } else {
            const qsizetype semi = text.indexOf(u';', i);
            const qsizetype end = semi < 0 ? n : semi;
            // An unquoted value runs to the next ";" and is trimmed, so it cannot contain ";".
            value = text.mid(i, end - i).trimmed();
            i = end;
        }
        if (i < n && text[i] == u';')
            ++i;
        const QString k = key.toLower();
        if (k == QLatin1String("provider")) {
            cs.provider = value;
            haveProvider = true;
        } else if (k == QLatin1String("user id") || k == QLatin1String("uid"))
            cs.userId = value;
        else if (k == QLatin1String("password") || k == QLatin1String("pwd"))
            cs.password = value;
        else if (k == QLatin1String("data source"))
            cs.dataSource = value;
        else if (k == QLatin1String("jet oledb:system database"))
            cs.systemDatabase = value;
    }
    // Provider is required and must be this one, compared without regard to case. It is checked
    // only after the whole text is parsed, so a syntax error is reported first.
    if (!haveProvider ||
        cs.provider.compare(QLatin1String("Microsoft.Jet.OLEDB.4.0"), Qt::CaseInsensitive) != 0)
        throw Error(err::InvalidArgument,
                    QStringLiteral("Impossibile trovare il provider. Potrebbe non essere "
                                   "installato correttamente."));
    return cs;
}

} // namespace riapertura::db
