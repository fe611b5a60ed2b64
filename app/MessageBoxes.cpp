/*
 * Sends every message box through one static State. show records each box in shown, then answers
 * it from the queued answers, or with the default answer when answerAllWithDefault is set. Only
 * when neither applies does it run a real QMessageBox. setNextAnswers sets the queue and the flag,
 * shown reads the record back, and clear resets all three together.
 */
#include "MessageBoxes.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTextEdit>

namespace riapertura {

namespace {
struct State {
    std::deque<MsgAnswer> answers;
    bool answerAllWithDefault = false;
    std::vector<MessageBoxes::Shown> shown;
};
State& state() {
    // This is a function-local static, built on first use and shared by every call.
    static State s;
    return s;
}

QMessageBox::Icon qtIcon(MsgIcon icon) {
    // Exclamation maps to Qt's Warning. None and any unlisted value fall through to NoIcon.
    switch (icon) {
    case MsgIcon::Critical:
        return QMessageBox::Critical;
    case MsgIcon::Question:
        return QMessageBox::Question;
    case MsgIcon::Exclamation:
        return QMessageBox::Warning;
    case MsgIcon::Information:
        return QMessageBox::Information;
    case MsgIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}
} // namespace

MsgAnswer MessageBoxes::show(QWidget* parent, const QString& text, MsgButtons buttons, MsgIcon icon,
                             const QString& title, const QString& details) {
    State& s = state();
    const QString shownTitle = title.isEmpty() ? Form::appTitle() : title;
    s.shown.push_back(Shown{text, buttons, icon, shownTitle, details});
    // Every button set except Ok shows Yes and No. YesNo defaults to Yes, YesNoDefaultNo defaults
    // to No, and Ok defaults to Ok.
    const bool yesNo = buttons != MsgButtons::Ok;
    const MsgAnswer byDefault = buttons == MsgButtons::YesNo            ? MsgAnswer::Yes
                                : buttons == MsgButtons::YesNoDefaultNo ? MsgAnswer::No
                                                                        : MsgAnswer::Ok;
    // The box is already recorded at this point. A queued answer wins over answerAllWithDefault
    // and is handed back as it is.
    if (!s.answers.empty()) {
        const MsgAnswer a = s.answers.front();
        s.answers.pop_front();
        return a;
    }
    if (s.answerAllWithDefault)
        return byDefault;

    QMessageBox box(qtIcon(icon), shownTitle, text,
                    yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, parent);
    box.setDefaultButton(byDefault == MsgAnswer::Yes  ? QMessageBox::Yes
                         : byDefault == MsgAnswer::No ? QMessageBox::No
                                                      : QMessageBox::Ok);
    // Escape answers No only when No is the default. Other boxes keep Qt's escape behaviour.
    if (byDefault == MsgAnswer::No)
        box.setEscapeButton(QMessageBox::No);
    if (!details.isEmpty()) {
        box.setDetailedText(details);
        // Open from the start: the details are what the question is about.
        for (QAbstractButton* button : box.buttons())
            if (box.buttonRole(button) == QMessageBox::ActionRole)
                button->click();
        // Room for the details' lines without wrapping most of them.
        if (auto* area = box.findChild<QTextEdit*>()) {
            area->setFixedSize(660, 320);
            area->setLineWrapMode(QTextEdit::NoWrap);
        }
        box.adjustSize();
    }
    const int answer = box.exec();
    // For an Ok box the result of exec is ignored. For a yes/no box, anything but Yes, including
    // closing the window, reads as No.
    if (buttons == MsgButtons::Ok)
        return MsgAnswer::Ok;
    return answer == QMessageBox::Yes ? MsgAnswer::Yes : MsgAnswer::No;
}

void MessageBoxes::setNextAnswers(std::deque<MsgAnswer> answers, bool answerAllWithDefault) {
    state().answers = std::move(answers);
    state().answerAllWithDefault = answerAllWithDefault;
}

const std::vector<MessageBoxes::Shown>& MessageBoxes::shown() {
    return state().shown;
}

void MessageBoxes::clear() {
    state() = State{};
}

} // namespace riapertura
