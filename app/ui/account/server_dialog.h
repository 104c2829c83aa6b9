#pragma once
// The control-server dialog: asks for the address of the service this desk talks to. It takes
// only an https address, or http to this computer for development; the address it gives back
// is trimmed and has no trailing "/". Opened window-modal with `open` (no nested event loop):
// `chosen` carries an accepted address, a cancelled or closed dialog sends nothing, and the
// dialog deletes itself once closed.
#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;

namespace fv {

class ServerDialog : public QDialog {
    Q_OBJECT
public:
    ServerDialog(const QString& current, QWidget* parent);

    // Checks the typed address: closes with it, or shows why it is refused and stays open.
    void save();

Q_SIGNALS:
    void chosen(const QString& address);

private:
    QLineEdit* m_field;
    QLabel* m_error;
};

// Opens the dialog over `parent` with the `current` endpoint in its field.
ServerDialog* showServerDialog(QWidget* parent, const QString& current);

} // namespace fv
