#pragma once
// The two questions an unattended host may ask the person at this controller: its unattended
// access password, and a six-digit code from the authenticator app. The shell's listener
// opens a prompt after the frame when the shown tab starts asking and closes it as soon as
// the tab no longer asks; an answer goes to the tab only while it still asks, so nothing is
// sent for a question the host withdrew. Cancel ends the session ("authentication_cancelled").
#include <QObject>
#include <QPointer>

class QDialog;
class QLineEdit;

namespace fv {

class DeskShell;
class SessionTab;

class UnattendedPrompts : public QObject {
    Q_OBJECT
public:
    explicit UnattendedPrompts(DeskShell& shell);
    ~UnattendedPrompts() override;

    // The shell's listener: closes a prompt whose question is gone, schedules one that is due.
    void changed();

    QDialog* passwordDialog() const { return m_passwordDialog; }
    QDialog* codeDialog() const { return m_codeDialog; }

private:
    void passwordPrompt();
    void codePrompt();
    void focusRemote();
    // The shown tab was switched to by the shell itself: the prompts then leave the keyboard
    // focus where it is.
    bool autoShownTab() const;
    // The field takes the keyboard focus unless the tab was switched to by the shell.
    void takeFocus(QDialog* dialog, QLineEdit* field) const;
    // Hands what `field` holds to `submit` when `dialog` is accepted while the tab still asks
    // (`asked`), ends the session when it is cancelled; either way once, with the field cleared.
    using Dialog = QPointer<QDialog> UnattendedPrompts::*;
    using Flag = bool UnattendedPrompts::*;
    void answerOnFinish(QDialog* dialog, QLineEdit* field, Dialog open, Flag flag, bool (SessionTab::*asked)() const,
                        void (SessionTab::*submit)(const QString&));

    DeskShell& m_shell;
    // A prompt is scheduled or open.
    bool m_passwordFlag = false;
    bool m_codeFlag = false;
    QPointer<QDialog> m_passwordDialog;
    QPointer<QDialog> m_codeDialog;
};

} // namespace fv
