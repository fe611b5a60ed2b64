#include "Phases.h"
#include "archive/Archive.h"
#include "base/Clock.h"
#include "files/Folders.h"

namespace riapertura::phases {

bool COPIO_CARTELLA_SALVATAGGIO(Form& form, const QString& CartellaDaCopiare) {
    form.SafetyCopyFolder.clear();
    try {
        // The folder service needs no object here: fs:: is always at hand.
        const QString copyName = archive::safetyCopyFolder(
            form.DataRoot, clock::today().toString(QStringLiteral("ddMMyyyy")));

        form.setCaption(Control::lblArt,
                        QStringLiteral("BACKUP DI SICUREZZA DEGLI ARCHIVI IN CORSO..."));
        form.setBusyPointer(true);
        // Paint the progress line and the pointer before the copy blocks.
        form.DoEvents();

        // A copy of the same day is never overwritten: this one goes beside it
        // ("_2", "_3", ...), and appears under its name only when complete.
        form.SafetyCopyFolder = fs::CopyFolderToNew(CartellaDaCopiare, copyName);
        if (form.SafetyCopyFolder != copyName)
            form.setCaption(Control::lblArt,
                            QStringLiteral("COPIA DI SALVATAGGIO IN ") + form.SafetyCopyFolder);

        form.setCaption(Control::lblArt, QString());
        form.setBusyPointer(false);
        return true;
    } catch (const Error& e) {
        // The progress line and the pointer stay as they are.
        showError(form, e, QStringLiteral("COPIO_CARTELLA"));
        return false;
    }
}

} // namespace riapertura::phases
