#pragma once
// Every message box of the window goes through here, so that tests can
// answer them without a person and read back what was shown.

#include "Form.h"

#include <QString>
#include <deque>
#include <vector>

class QWidget;

namespace riapertura {

class MessageBoxes {
public:
    struct Shown {
        QString text;
        MsgButtons buttons;
        MsgIcon icon;
        QString title;
        QString details; // shown under the text, open from the start
    };

    // Shows a message box, or, when answers are queued, takes the next one
    // without showing anything. Either way the box is recorded.
    static MsgAnswer show(QWidget* parent, const QString& text, MsgButtons buttons, MsgIcon icon,
                          const QString& title, const QString& details = QString());

    // Test hooks.
    static void setNextAnswers(std::deque<MsgAnswer> answers, bool answerAllWithDefault = false);
    static const std::vector<Shown>& shown();
    static void clear();
};

} // namespace riapertura
