// The database layer on damaged files: the input is a company database (the
// seeds are small sample databases), written as a new year's file and run
// through the stock restoration and the archive initialisation. Whatever the
// bytes, the layer fails with its error or works; it never crashes.

#include "FuzzScratch.h"
#include "Phases.h"
#include "archive/Archive.h"
#include "base/Error.h"
#include "db/Db.h"

#include <QDir>
#include <QFile>

using namespace riapertura;

namespace {

// A window without a screen: every message box is answered with its default.
class QuietForm : public Form {
public:
    MsgAnswer MsgBox(const QString&, MsgButtons, MsgIcon, const QString&) override {
        return MsgAnswer::Ok;
    }
    void DoEvents() override {}
    void setBusyPointer(bool) override {}
    void lblArt_Change() override {}
};

const QString kKey = QStringLiteral("Azienda_1");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString root = fuzz::scratchPrefix() + QStringLiteral("/c/fuzz/");
    const QString folder =
        root + QStringLiteral("Dati/Esercizi/") + kKey + u'/' + archive::newYear();
    QDir().mkpath(folder);
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        QFile::remove(folder + u'/' + name); // a journal left by the last input goes too
    QFile file(folder + QStringLiteral("/dati.mdb"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fuzz::violated("cannot write the database");
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    file.close();

    QuietForm form;
    form.DataRoot = QStringLiteral("C:\\fuzz\\");
    form.WorkgroupPath = fuzz::workgroup();
    const QString database = archive::yearDatabase(form.DataRoot, kKey, archive::newYear());
    try {
        db::Connection Db;
        Db.Open(archive::connectionString(database, form.WorkgroupPath));
        Db.BeginTrans();
        try {
            phases::RIPRISTINA_MAGAZZINO(form, Db, kKey);
            Db.CommitTrans();
        } catch (const Error&) {
            Db.RollbackTrans();
        }
        Db.Close();
    } catch (const Error&) {
    } catch (const ProgramEnd&) {
    }
    try {
        phases::INIZIALIZZAZIONE_FILE(form, kKey);
    } catch (const ProgramEnd&) {
    }
    return 0;
}
