#pragma once
// The banner row of the announcement and update banners: an icon, the message taking the free
// width, the banner's own buttons and an optional dismiss control, and optional lines below.
// The buttons move to a second, right-aligned line when the banner is too narrow for them.
#include <QColor>
#include <QIcon>
#include <QList>
#include <QWidget>
#include <functional>
#include <optional>

class QAbstractButton;
class QHBoxLayout;
class QLabel;

namespace fv {

class FlowLayout;
class NoticeLabel;

struct BannerSpec {
    QIcon icon;
    QColor iconColor;
    QColor background;
    QString text;
    QString textKey;
    QString dismissKey;
    // The banner takes these buttons over.
    QList<QAbstractButton*> actions;
    // Without it there is no dismiss control.
    std::function<void()> onDismiss;
    // A text button with this label; without it a close icon with the tooltip "Dismiss".
    std::optional<QString> dismissLabel;
    // Shown under the row; the banner takes them over.
    QList<QWidget*> extraLines;
};

class Banner : public QWidget {
    Q_OBJECT
public:
    explicit Banner(BannerSpec spec, QWidget* parent = nullptr);

    void setText(const QString& text);
    // The buttons stand on a line of their own under the message.
    bool buttonsOnSecondLine() const { return m_second; }
    // The rule for a banner of `width` with `actions` buttons of its own.
    static bool buttonsMoveDown(int width, int actions, bool dismiss, bool dismissLabel);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place(int width);
    void paintIcon();

    BannerSpec m_spec;
    QLabel* m_icon;
    NoticeLabel* m_text;
    QList<QAbstractButton*> m_buttons;
    QHBoxLayout* m_firstButtons;
    QWidget* m_secondLine;
    FlowLayout* m_secondButtons;
    bool m_second = false;
};

} // namespace fv
