#pragma once
// The event log: every change of the progress line becomes the last item of
// the event list and, when logging is on, a record of the log file.

#include "Form.h"

namespace riapertura {

class EventLogForm : public Form {
protected:
    void lblArt_Change() override;
};

} // namespace riapertura
