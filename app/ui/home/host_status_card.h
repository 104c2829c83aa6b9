#pragma once
// The one-line status of this desk as a host: a request waiting for an answer, the screen
// being shared and with whom, or else the last host-side notice with its time and Dismiss.
#include <QWidget>
#include <functional>

class QLabel;
class QToolButton;

namespace fv {

class Desk;
class NoticeLabel;

class HostStatusCard : public QWidget {
    Q_OBJECT
public:
    // `onDismiss` runs when the notice's Dismiss is pressed.
    HostStatusCard(Desk& hub, std::function<void()> onDismiss, QWidget* parent = nullptr);

    // Reads the hub again (the card also follows its change notifications).
    void refresh();

private:
    Desk& m_hub;
    std::function<void()> m_onDismiss;
    QLabel* m_icon;
    NoticeLabel* m_text;
    QLabel* m_time;
    QToolButton* m_dismiss;
};

} // namespace fv
