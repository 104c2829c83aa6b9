#pragma once
// The controller's small session controls with a rule of their own: the picture quality menu
// at the end of the status line, the Clipboard menu and the sound button. Each reads the
// shown desk on `refresh` and calls its verbs; a verb's failure goes to `onFailure`.
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <functional>

class QMenu;
class QAction;

namespace fv {

class SessionTab;

// What the sound button shows and does in one situation.
struct SoundButtonLook {
    enum class Icon { speakerOn, speakerOff, outline };
    enum class Action { none, toggle, request };
    QString label;
    Icon icon = Icon::outline;
    Action action = Action::none;
    QString tooltip;      // the host's reason while it blocks a request
    QStringList boxTexts; // the labels the button keeps its width for
    bool operator==(const SoundButtonLook&) const = default;
};

// Below this window width the sound request reads "Get sound".
inline constexpr int soundNarrowWidth = 600;

// `answersSound`: the host answers sound requests; `asking`: this desk's request waits for an
// answer; `listening`: the host's sound plays here; `blockedReason`: why the host cannot send
// its sound now ("" when nothing blocks it).
SoundButtonLook soundButtonLook(bool answersSound, bool asking, bool listening, bool muted,
                                const QString& blockedReason, bool narrow);

// The quality modes in menu order with their labels.
struct QualityModeRow {
    QString mode;
    QString label;
};
const QList<QualityModeRow>& qualityModes();
QString qualityLabel(const QString& mode);

// The shown desk's quality mode is honoured by its host: a controller with an accepted session
// that is not waiting for authentication, facing a host that announced "quality".
bool qualityHonoured(const SessionTab& tab);

class QualityMenu : public QPushButton {
    Q_OBJECT
public:
    explicit QualityMenu(SessionTab& tab, QWidget* parent = nullptr);
    std::function<void(const QString&)> onFailure;
    void refresh();
    QMenu* menu() const { return m_menu; }

private:
    void choose(const QString& mode);
    SessionTab& m_tab;
    QMenu* m_menu;
    QList<QAction*> m_items;
};

class ClipboardMenu : public QPushButton {
    Q_OBJECT
public:
    explicit ClipboardMenu(SessionTab& tab, QWidget* parent = nullptr);
    std::function<void(const QString&)> onFailure;
    void refresh();
    QAction* sendItem() const { return m_send; }
    QAction* getItem() const { return m_get; }

private:
    void act(bool send);
    SessionTab& m_tab;
    QMenu* m_menu;
    QAction* m_send;
    QAction* m_get;
};

class SoundButton : public QPushButton {
    Q_OBJECT
public:
    explicit SoundButton(SessionTab& tab, QWidget* parent = nullptr);
    void refresh();
    const SoundButtonLook& look() const { return m_look; }

private:
    void act();
    SessionTab& m_tab;
    SoundButtonLook m_look;
};

} // namespace fv
