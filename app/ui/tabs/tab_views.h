#pragma once
// The views of a shown tab and of a session on other pages: the tab's status page (while its
// session is absent or still a request), the line that points back to a running session from
// the other pages, and the New session dialog.
#include <QDialog>
#include <QWidget>
#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace fv {

class CountdownText;
class DeskIdField;
class DeskShell;
class FlowLayout;
class NoticeLabel;
class SessionTab;

// The page body of a shown tab without a live session: "Connecting to …" or "Session with …",
// the status line, the wait before the desk may be asked again, the notice, and the buttons
// ("Cancel request"/"Stop", "Connect again", "Download", "Close tab").
class TabStatusPage : public QWidget {
    Q_OBJECT
public:
    TabStatusPage(DeskShell& shell, QWidget* parent = nullptr);
    void refresh(SessionTab& tab);

private:
    DeskShell& m_shell;
    QWidget* m_card;
    QLabel* m_title;
    QLabel* m_status;
    CountdownText* m_wait;
    NoticeLabel* m_notice;
    QWidget* m_buttons;
    FlowLayout* m_buttonRow;
};

// "Your session with … goes on." with "Return to session", shown while another page is up.
class ReturnToSessionBar : public QWidget {
    Q_OBJECT
public:
    ReturnToSessionBar(DeskShell& shell, QWidget* parent = nullptr);
    // Shows itself while the shown tab has an accepted session and a page other than Home.
    void refresh();

private:
    DeskShell& m_shell;
    QLabel* m_text;
    QPushButton* m_return;
};

class NewSessionDialog : public QDialog {
    Q_OBJECT
public:
    // `refusal` gives the text that keeps the dialog open for a typed desk ID, or none.
    using Refusal = std::function<std::optional<QString>(const QString& deskId, bool unattended)>;
    NewSessionDialog(Refusal refusal, QWidget* parent = nullptr);
    DeskIdField* field() const { return m_field; }
    QString errorText() const;
    void submit();

Q_SIGNALS:
    // Closed with a result: the desk ID as typed and the unattended choice.
    void chosen(const QString& deskId, bool unattended);

private:
    Refusal m_refusal;
    DeskIdField* m_field;
    QLabel* m_error;
    QCheckBox* m_unattended;
};

} // namespace fv
