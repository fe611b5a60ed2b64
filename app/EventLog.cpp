#include "EventLog.h"

namespace riapertura {

void EventLogForm::lblArt_Change() {
    addItem(caption(Control::lblArt).toLower());
    if (value(Control::chklog) != 1)
        return;
    // Logging is on but the run could not open the log file: the event list
    // keeps working; the failed open is already one of the run's failures.
    if (!LogFile)
        return;
    try {
        LogFile->writeRecord(caption(Control::lblArt).toLower());
    } catch (const Error& e) {
        recordFailure(QStringLiteral("LOG"), e);
    }
}

} // namespace riapertura
