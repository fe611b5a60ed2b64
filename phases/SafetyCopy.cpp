#include "Archive.h"
#include "Clock.h"
#include "Folders.h"
#include "Phases.h"

namespace riapertura::phases {

void COPIO_CARTELLA_SALVATAGGIO(Form& form, const QString& CartellaDaCopiare) {
    try {
        // The folder service needs no object here: fs:: is always at hand.
        const QString copyName = archive::safetyCopyFolder(
            form.DataRoot, clock::today().toString(QStringLiteral("ddMMyyyy")));

        form.setCaption(Control::lblArt,
                        QStringLiteral("BACKUP DI SICUREZZA DEGLI ARCHIVI IN CORSO..."));
        form.setBusyPointer(true);
        // Paint the progress line and the pointer before the copy blocks.
        form.DoEvents();

        // A copy folder of the same day receives the data folder again, merged.
        fs::CopyFolder(CartellaDaCopiare, copyName);

        form.setCaption(Control::lblArt, QString());
        form.setBusyPointer(false);
    } catch (const Error& e) {
        // The progress line and the pointer stay as they are; the run goes on.
        showError(form, e, QStringLiteral("COPIO_CARTELLA"));
    }
}

} // namespace riapertura::phases
