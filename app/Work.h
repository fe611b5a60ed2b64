#pragma once
// What the front ends start and how it ends: the run, the two operations and
// the restore each return an Outcome; what failed is in Form::failures, why
// it was refused in Form::refusal.

#include <QString>

namespace riapertura {

// The operations of the window that the run does not invoke.
enum class Operation { OpeningStock, CarryForward };
QString operationName(Operation op);

enum class Outcome {
    Busy,        // another run or operation of this window is under way: nothing done
    Unavailable, // the company has not both years: recorded as a failure, nothing done
    Declined,    // a confirmation was answered No: nothing changed
    Refused,     // refused before anything was written (Form::refusal says why)
    Failed,      // done, with failures (Form::failures)
    Done,        // done without failures
};

} // namespace riapertura
