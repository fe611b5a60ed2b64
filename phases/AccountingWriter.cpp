// The accounting movement writer: one movement, numbered from a counter of
// CONTATORI, with its composed key, appended to a movements table.
//
// The counter's advance and the new row are one unit: a movement that fails
// leaves neither. Without a transaction of the caller the unit is a
// transaction of its own; inside the caller's transaction (which cannot be
// nested) every value that can fail is computed before the counter is stored,
// and a later failure puts the counter back.
//
// Its steps:
//   1. Refusal check: a blank document type, date, counterpart kind,
//      counterpart or document number refuses the movement.
//   2. The movement key composed.
//   3. The target cursor, opened only to add a row.
//   4. The counter cursor.
//   5. The counter advanced by one and stored.
//   6. The new row begun and its columns set.
//   7. The row stored.
//   8. Both cursors closed.
// A refusal or a failure shows its message; the caller goes on.

#include "Phases.h"
#include "archive/Archive.h"
#include "base/Clock.h"
#include "base/CodePage.h"
#include "db/Transaction.h"

#include <optional>

namespace riapertura::phases {

namespace {

const QString kProcedure = QStringLiteral("GENERO_MOVIMENTO_CONTABILE");

// A trimmed value that is the empty text. A null is not.
bool isBlank(const Value& v) {
    return !v.isNull() && archive::trimBlanks(v.toText()).isEmpty();
}

// Trimmed text of a value; a null stays null.
Value trimmedValue(const Value& v) {
    return v.isNull() ? Value() : Value(archive::trimBlanks(v.toText()));
}

// A date as "dd/mm/yyyy": a date value without its time, a text that reads as
// a date reformatted, any other text unchanged. A null stays null.
Value dateText(const Value& v) {
    switch (v.kind()) {
    case Value::Kind::Null:
        return Value();
    case Value::Kind::DateTime:
        return Value(dayText(v.dateTime().date()));
    case Value::Kind::Text: {
        const QDateTime parsed = parseDateText(v.text());
        return parsed.isValid() ? Value(dayText(parsed.date())) : v;
    }
    default:
        return Value(v.toText());
    }
}

// A cursor text that depends on one name only, composed again only when the
// name changes: the writer is called once per item, with the same names.
class TextOfName {
public:
    explicit TextOfName(QString (*compose)(const QString&)) : compose_(compose) {}
    const QString& operator()(const QString& name) {
        // A composed text is never empty.
        if (text_.isEmpty() || name != name_) {
            text_ = compose_(name);
            name_ = name;
        }
        return text_;
    }

private:
    QString (*compose_)(const QString&);
    QString name_;
    QString text_;
};

QString targetText(const QString& nomeFile) {
    return QStringLiteral("select * from ") + archive::quoteIdentifier(nomeFile);
}

QString counterText(const QString& nomeProgressivo) {
    return QStringLiteral("select ") + archive::quoteIdentifier(nomeProgressivo) +
           QStringLiteral(" from CONTATORI");
}

} // namespace

void GENERO_MOVIMENTO_CONTABILE(
    Form& form, const Value& NOME_FILE, db::Connection& Connessione, const Value& Nome_Progressivo,
    const Value& Data_Movimento, const Value& Giorni_Scadenza, const Value& Tp_CLI_FOR,
    const Value& Cod_CLIFOR, const Value& Tipo_Documento, const Value& Num_Documento,
    const Value& ID_Generico, const Value& DESCRIZIONE_OPERAZIONE, const Value& DEPOSITO,
    const Value& Imponibile, const Value& Imposta, const Value& Totale, const Value& Sezione,
    const Value& ID_PARTITA, const Value& Tipo_Mov, const Value& Cod_Cantiere,
    const Value& Cod_SubCantiere, const Value& CodAgente, const Value& Partita_Chiusa) {
    std::unique_ptr<db::Recordset> rsTarget;
    std::unique_ptr<db::Recordset> rsContatore;
    try {
        // 1: refusal check
        if (isBlank(Tipo_Documento) || isBlank(Data_Movimento) || isBlank(Tp_CLI_FOR) ||
            isBlank(Cod_CLIFOR) || isBlank(Num_Documento)) {
            const QString dettaglio =
                QStringLiteral("Non si è potuto creare l'ID del Movimento Contabile (Nome File:") +
                joinText(NOME_FILE) + QStringLiteral("), per mancanza parametri.");
            form.MsgBox(
                QStringLiteral("Attenzione!!!Non è stato possibile registrare questo "
                               "movimento contabile per problemi interni al programma, si "
                               "prega di contattare il Gestore!\r\n\r\nDETTAGLIO ERRORE: ") +
                    dettaglio,
                MsgButtons::Ok, MsgIcon::Critical, QStringLiteral("CONTATTARE IL GESTORE - "));
            // The movement is not written: the caller must not report success.
            form.recordFailure(kProcedure, Error(err::InvalidArgument, dettaglio));
            return;
        }

        // 2: movement key
        const QString ID_MOV_CONT =
            QStringList{joinText(Data_Movimento).mid(6, 4), joinText(trimmedValue(Tp_CLI_FOR)),
                        joinText(Cod_CLIFOR), joinText(trimmedValue(Tipo_Documento)),
                        joinText(trimmedValue(Num_Documento))}
                .join(u'*');

        // Every value that can fail, before the counter moves.
        const Value dataMovimento = dateText(Data_Movimento);
        const QString nomeFile = NOME_FILE.toText();
        const QString nomeProgressivo = Nome_Progressivo.toText();
        const Value descrizione =
            DESCRIZIONE_OPERAZIONE.isNull()
                ? Value()
                : Value(archive::trimBlanks(ucase(DESCRIZIONE_OPERAZIONE.toText().left(254))));
        const Value tipoMov =
            Tipo_Mov.isNull() ? Value() : Value(archive::trimBlanks(ucase(Tipo_Mov.toText())));
        const double numeroDocumento = numericValue(Num_Documento);
        const QDateTime adesso = clock::now();
        const QString ultimoAggiornamento =
            dayText(adesso.date()) + u' ' + clockText(adesso.time());
        // An amount equal to 0 is left unset; a null counts as 0.
        const bool conImponibile = Imponibile.differs(Value(0));
        const bool conImposta = Imposta.differs(Value(0));
        const bool conTotale = Totale.differs(Value(0));
        const double codCantiere = numericValue(Cod_Cantiere);
        const double codSubCantiere = numericValue(Cod_SubCantiere);

        // 3: target cursor; it is opened only to add a row
        rsTarget = std::make_unique<db::Recordset>();
        rsTarget->setCursorLocation(db::adUseServer);
        rsTarget->setCacheSize(1);
        thread_local TextOfName selectTarget(targetText);
        rsTarget->Open(selectTarget(nomeFile), Connessione, db::adOpenKeyset, db::adLockPessimistic,
                       db::adCmdText);

        // Discarded, with the counter's advance, when the movement fails.
        std::optional<db::Transaction> transazionePropria;
        if (!Connessione.inTransaction())
            transazionePropria.emplace(Connessione);
        bool contatoreSalvato = false;
        Value vecchioValore;
        try {
            // 4
            rsContatore = std::make_unique<db::Recordset>();
            thread_local TextOfName selectCounter(counterText);
            rsContatore->Open(selectCounter(nomeProgressivo), Connessione, db::adOpenKeyset,
                              db::adLockPessimistic, db::adCmdText);

            // 5
            rsContatore->MoveFirst();
            vecchioValore = rsContatore->field(nomeProgressivo);
            const Value nuovoValore = plusOne(vecchioValore);
            rsContatore->setField(nomeProgressivo, nuovoValore);
            rsContatore->Update();
            contatoreSalvato = true;

            // 6
            rsTarget->AddNew();
            rsTarget->setField(QStringLiteral("progr_mov_cont"), nuovoValore);
            rsTarget->setField(QStringLiteral("ID_MOV_CONT"), ID_MOV_CONT);
            rsTarget->setField(QStringLiteral("Data_Mov_Cont"), dataMovimento);
            rsTarget->setField(QStringLiteral("DESCRIZIONE_OPERAZIONE"), descrizione);
            rsTarget->setField(QStringLiteral("Tipo_Mov"), tipoMov);
            rsTarget->setField(QStringLiteral("Tipo_Documento"), Tipo_Documento);
            rsTarget->setField(QStringLiteral("Numero_Documento"), numeroDocumento);
            rsTarget->setField(QStringLiteral("UltimoAggiornamento"), ultimoAggiornamento);
            rsTarget->setField(QStringLiteral("TipoCliFor"), Tp_CLI_FOR);
            rsTarget->setField(QStringLiteral("CodCLIFOR"), Cod_CLIFOR);
            rsTarget->setField(QStringLiteral("CodAgente"), CodAgente);
            rsTarget->setField(QStringLiteral("ID_Generico"), ID_Generico);
            rsTarget->setField(QStringLiteral("Sezione"), Sezione);
            if (conImponibile)
                rsTarget->setField(QStringLiteral("Imponibile_Mov_Cont"), Imponibile);
            if (conImposta)
                rsTarget->setField(QStringLiteral("Imposta_Mov_Cont"), Imposta);
            if (conTotale)
                rsTarget->setField(QStringLiteral("Totale_Mov_Cont"), Totale);
            rsTarget->setField(QStringLiteral("Dep"), DEPOSITO);
            rsTarget->setField(QStringLiteral("Giorni_Scadenza"), Giorni_Scadenza);
            rsTarget->setField(QStringLiteral("ID_PARTITA"), ID_PARTITA);
            rsTarget->setField(QStringLiteral("Stato_PArtita"), Partita_Chiusa);
            rsTarget->setField(QStringLiteral("Cod_Cantiere"), codCantiere);
            rsTarget->setField(QStringLiteral("Cod_SubCantiere"), codSubCantiere);
            rsTarget->setField(QStringLiteral("User"), QStringLiteral("Velmaro"));

            // 7
            rsTarget->Update();
            if (transazionePropria)
                transazionePropria->commit();
        } catch (const Error&) {
            // Inside the caller's transaction the counter's advance is undone
            // here (a transaction of its own is discarded as it goes); the row
            // being filled is discarded.
            if (!transazionePropria && contatoreSalvato) {
                try {
                    rsContatore->setField(nomeProgressivo, vecchioValore);
                    rsContatore->Update();
                } catch (const Error&) {
                    // The movement's failure is the one reported: this one adds nothing to it.
                }
            }
            throw;
        }

        // 8
        rsTarget->Close();
        rsTarget.reset();
        rsContatore->Close();
        rsContatore.reset();
    } catch (const Error& e) {
        showError(form, e, kProcedure);
    }
}

} // namespace riapertura::phases
