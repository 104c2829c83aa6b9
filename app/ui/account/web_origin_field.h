#pragma once
// The "Web console" field of the Settings page: the origin at which the browser opens the
// service's web pages (announcement links, downloads). Empty means the origin derived from the
// endpoint, which the hint line names. The typed text is saved on Enter and whenever the
// field loses the focus; a refused origin leaves the setting as it was and shows why. The
// field reads the setting only when made: later changes elsewhere do not replace the text.
#include <QWidget>

class QLabel;
class QLineEdit;

namespace fv {

class AccountState;

class WebOriginField : public QWidget {
    Q_OBJECT
public:
    WebOriginField(AccountState& account, QWidget* parent = nullptr);

    // Saves the typed text unless it is the setting already (which only clears an error).
    void save();
    // The hint line again, for the endpoint now.
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AccountState& m_account;
    QLineEdit* m_text;
    QLabel* m_hint;
    QLabel* m_error;
};

} // namespace fv
