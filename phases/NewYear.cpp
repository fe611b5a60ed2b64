#include "Phases.h"
#include "archive/Archive.h"
#include "files/Folders.h"

namespace riapertura::phases {

void CREO_NUOVO_ANNO(Form& form) {
    try {
        form.setCaption(Control::lblArt, QStringLiteral("CREAZIONE NUOVI ARCHIVI IN CORSO..."));
        form.setBusyPointer(true);

        for (int i = 1; i <= 10; ++i) {
            const QString entry = form.CompanyRoster(i);
            if (entry.isEmpty())
                continue;
            const QStringList fields = entry.split(u'*');
            // An entry without a second field is a failure, not an inactive company.
            if (fields.size() < 2)
                throw Error(err::SubscriptOutOfRange,
                            QStringLiteral("Indice non compreso nell'intervallo: la voce %1 "
                                           "dell'elenco delle aziende ('%2') non ha il "
                                           "secondo campo")
                                .arg(QString::number(i), entry));
            if (fields[1] != QStringLiteral("ATTIVA"))
                continue;

            form.DoEvents();
            try {
                // Paths are case-insensitive: "dati\Esercizi" is the sibling of "dati\esercizi".
                fs::CopyFolder(archive::oldYearFolder(form.DataRoot, i),
                               archive::newYearFolder(form.DataRoot, i));
            } catch (const Error& e) {
                // An old year folder that has vanished: this company gets no new year folder.
                if (e.number() != err::PathNotFound)
                    throw;
            }
        }

        form.setCaption(Control::lblArt, QString());
        form.setBusyPointer(false);
    } catch (const Error& e) {
        // Companies after the failing one are not copied; the run goes on.
        showError(form, e, QStringLiteral("CREO_NUOVO_ANNO"));
    }
}

} // namespace riapertura::phases
