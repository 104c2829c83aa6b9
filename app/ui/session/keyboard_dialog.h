#pragma once
// The Remote keyboard dialog: text typed (or pasted) into its field goes to the host as typed
// text and the field empties at once; named keys and fixed combinations go as key events, one
// by one, behind any text still being typed. Closing it, whichever way, stops the typing and
// releases every key on the host. It closes by itself once the desk may no longer control.
#include <QDialog>
#include <QPointer>
#include <QString>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace fv {

class SessionTab;

struct KeyCombination {
    QString label;
    std::vector<std::pair<QString, QString>> keys; // code and key value, pressed in this order
};
// "Ctrl+Alt+Del", "Super (Windows key)", "Alt+Tab", "Alt+F4".
const std::vector<KeyCombination>& keyCombinations();
// "Enter", "Backspace", "Tab", "Escape".
const QStringList& namedKeys();
// Sends the key events of `keys` through the desk: a key_down for each in order, then a
// key_up for each in reverse order.
void sendKeyCombination(SessionTab& tab, const std::vector<std::pair<QString, QString>>& keys);

class KeyboardDialog : public QDialog {
    Q_OBJECT
public:
    // `tab` must outlive the dialog. Opened with `open()`; deletes itself once closed.
    explicit KeyboardDialog(SessionTab& tab, QWidget* parent = nullptr);

    QLineEdit* field() const { return m_field; }

protected:
    void done(int result) override;

private:
    void typed(const QString& text);
    void refresh();

    SessionTab& m_tab;
    QLineEdit* m_field = nullptr;
    QLabel* m_progress = nullptr;
    QPushButton* m_stopTyping = nullptr;
    bool m_clearing = false;
    bool m_finished = false;
};

} // namespace fv
