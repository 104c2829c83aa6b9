#pragma once
// The countdown before a session ends for inactivity, with "Keep session": shown on either side
// while the host's warning is out, nothing (zero size) otherwise.
#include <QFrame>

#include <memory>

class QLabel;
class QPushButton;

namespace fv {

class SessionTab;

class Timer;

class InactivityBanner : public QFrame {
    Q_OBJECT
public:
    explicit InactivityBanner(SessionTab& tab, QWidget* parent = nullptr);
    ~InactivityBanner() override;

    // The countdown as shown, "" while hidden.
    QString countdown() const;

private:
    void refresh();

    SessionTab& m_tab;
    QLabel* m_text = nullptr;
    QPushButton* m_keep = nullptr;
    std::unique_ptr<Timer> m_tick;
};

} // namespace fv
