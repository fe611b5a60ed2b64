// The safety copy: the whole data folder copied beside it, in the data root,
// before a run changes anything. Its steps:
//   1. The folder service (always at hand: nothing to obtain).
//   2. The copy's name, "Copia_dati_{ddmmyyyy}", from today's date.
//   3. Progress line: "BACKUP DI SICUREZZA DEGLI ARCHIVI IN CORSO...".
//   4. The busy pointer.
//   5. One pass of the window's events, so that both are painted.
//   6. The data folder copied, with all its files and folders (beside the
//      day's copy, when there is one already).
//   7. The progress line cleared.
//   8. The default pointer.
// A failure at any step shows the error and ends the copy, the progress line
// and the pointer left as they are.

#include "Phases.h"
#include "archive/Archive.h"
#include "base/Clock.h"
#include "files/Folders.h"

namespace riapertura::phases {

bool COPIO_CARTELLA_SALVATAGGIO(Form& form, const QString& CartellaDaCopiare) {
    form.SafetyCopyFolder.clear();
    try {
        // 1. The folder service needs no object here: fs:: is always at hand.
        // 2.
        const QString copyName = archive::safetyCopyFolder(
            form.DataRoot, clock::today().toString(QStringLiteral("ddMMyyyy")));

        // 3.
        form.setCaption(Control::lblArt,
                        QStringLiteral("BACKUP DI SICUREZZA DEGLI ARCHIVI IN CORSO..."));
        // 4.
        form.setBusyPointer(true);
        // 5. Paint the progress line and the pointer before the copy blocks.
        form.DoEvents();

        // 6. A copy of the same day is never overwritten: this one goes beside it
        // ("_2", "_3", ...), and appears under its name only when complete.
        form.SafetyCopyFolder = fs::CopyFolderToNew(CartellaDaCopiare, copyName);
        if (form.SafetyCopyFolder != copyName)
            form.setCaption(Control::lblArt,
                            QStringLiteral("COPIA DI SALVATAGGIO IN ") + form.SafetyCopyFolder);

        // 7.
        form.setCaption(Control::lblArt, QString());
        // 8.
        form.setBusyPointer(false);
        return true;
    } catch (const Error& e) {
        // The progress line and the pointer stay as they are.
        showError(form, e, QStringLiteral("COPIO_CARTELLA"));
        return false;
    }
}

} // namespace riapertura::phases
