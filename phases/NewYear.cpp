// New year folders: the old year folder of every active company copied to
// its new year folder, beside it. Its steps:
//   1. The folder service (always at hand: nothing to obtain).
//   2. Progress line: "CREAZIONE NUOVI ARCHIVI IN CORSO...".
//   3. The busy pointer.
//   4. For each entry of the company roster, 1 to 10:
//      1. an empty entry is passed over;
//      2. so is one whose second field is not "ATTIVA";
//      3. one pass of the window's events;
//      4. the copy of the company's old year folder to its new year folder.
//   5. The progress line cleared.
//   6. The default pointer.
// An old year folder that is missing is passed over; any other failure shows
// the error and ends the procedure, the companies after it not copied.

#include "Phases.h"
#include "archive/Archive.h"
#include "files/Folders.h"

namespace riapertura::phases {

void CREO_NUOVO_ANNO(Form& form) {
    try {
        // 1. The folder service needs no object here: fs:: is always at hand.
        // 2.
        form.setCaption(Control::lblArt, QStringLiteral("CREAZIONE NUOVI ARCHIVI IN CORSO..."));
        // 3.
        form.setBusyPointer(true);

        // 4.
        for (int i = 1; i <= 10; ++i) {
            // 4.1
            const QString entry = form.CompanyRoster(i);
            if (entry.isEmpty())
                continue;
            // 4.2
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

            // 4.3
            form.DoEvents();
            // 4.4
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

        // 5.
        form.setCaption(Control::lblArt, QString());
        // 6.
        form.setBusyPointer(false);
    } catch (const Error& e) {
        // Companies after the failing one are not copied; the run goes on.
        showError(form, e, QStringLiteral("CREO_NUOVO_ANNO"));
    }
}

} // namespace riapertura::phases
