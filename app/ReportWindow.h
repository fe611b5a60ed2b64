#pragma once
// The window of an account (a run's or an operation's report, a verification):
// its table, a row per company with its result marked, the details of a row
// under it, and the buttons to copy the table and open the folder of its file.

#include "Report.h"

class QDialog;
class QWidget;

namespace riapertura {

// A window that does not wait for an answer; Enter and Escape close it.
QDialog* reportWindow(QWidget* parent, const ReportTable& table);

} // namespace riapertura
