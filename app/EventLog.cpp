#include "EventLog.h"

#include <algorithm>

namespace riapertura {

void EventLogForm::lblArt_Change() {
    const QString line = caption(Control::lblArt).toLower(); // for the list and the log
    addItem(line);
    if (value(Control::chklog) != 1)
        return;
    // Logging is on but the run could not open the log file: the event list
    // keeps working; the failed open is already one of the run's failures.
    if (!LogFile)
        return;
    try {
        LogFile->writeRecord(line);
    } catch (const Error& e) {
        // A log that keeps failing (a full disk) is one failure, not one per line.
        const QString step = QStringLiteral("SCRITTURA FILE DI LOG");
        if (std::none_of(failures.begin(), failures.end(),
                         [&](const Failure& f) { return f.step == step; }))
            recordFailure(step, e);
    }
}

} // namespace riapertura
