/*
 * Makes the labels, buttons and panels the pages share, and shortens text to a given number of
 * lines. pageButton() attaches the Enter filter itself, so its callers need not call
 * enterPresses(). emptyPanel() leaves its title and line without text and returns them for the
 * page to fill.
 */
#include "ui/devices/list_parts.h"

#include "theme/palette.h"
#include "theme/theme.h"
#include "ui/controls/plain_text.h"
#include "ui/shell/page_frame.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace fv {

namespace {

// Enter presses a focused button as Space does (Qt presses only a dialog's default button).
class EnterClicksRowButton : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // Ctrl+Enter and the like pass through. The keypad flag is let in because the Enter key of
        // the keypad carries it.
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || key->modifiers() & ~Qt::KeypadModifier)
            return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (!button || !button->isEnabled())
            return false;
        button->click();
        // Consumes the key, so that the same press does not go on to the button or its dialog.
        return true;
    }
};

} // namespace

void enterPresses(QAbstractButton* button)
{
    // The filter is a child of the button and is deleted with it.
    button->installEventFilter(new EnterClicksRowButton(button));
}

QLabel* mutedLine(const QString& text, int px, QWidget* parent)
{
    auto* label = plainLabel(parent, text);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(px);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(muted())));
    return label;
}

QLabel* iconLabel(const QIcon& icon, int size, QWidget* parent)
{
    auto* label = plainLabel(parent);
    label->setPixmap(icon.pixmap(size, size));
    label->setFixedSize(size, size);
    return label;
}

QPushButton* pageButton(const QString& key, const QString& kind, const QIcon& icon, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(key);
    button->setProperty("kind", kind);
    button->setIcon(icon);
    // In a dialog a push button is auto-default, and would be clicked by Enter typed in a text
    // field.
    button->setAutoDefault(false);
    button->setFocusPolicy(Qt::StrongFocus);
    enterPresses(button);
    return button;
}

QString fitLines(const QString& text, const QFontMetrics& metrics, int width, int lines)
{
    // Lines are counted by height: 3 lines at a spacing of 15 pixels allow 45. The measuring
    // rectangle is made very tall so that only the width limits the text.
    const int limit = metrics.lineSpacing() * lines;
    const auto height = [&](const QString& candidate) {
        return metrics.boundingRect(QRect(0, 0, std::max(1, width), 1 << 20), Qt::TextWordWrap, candidate).height();
    };
    if (text.isEmpty() || height(text) <= limit)
        return text;
    // The longest beginning that fits with the ellipsis, found by halving.
    qsizetype low = 0, high = text.size();
    while (low < high) {
        // Rounds up so the search ends: with low 3 and high 4 it tries 4, whereas 3 would leave
        // low unchanged for good.
        const qsizetype mid = (low + high + 1) / 2;
        if (height(text.left(mid).trimmed() + u'…') <= limit)
            low = mid;
        else
            high = mid - 1;
    }
    // Never cut inside a surrogate pair.
    if (low > 0 && text.at(low - 1).isHighSurrogate())
        --low;
    // Trimmed so that no space stands before the ellipsis. If not even one character fits, the
    // ellipsis is returned alone.
    return text.left(low).trimmed() + u'…';
}

EmptyPanel emptyPanel(const QString& key, const QIcon& icon, QWidget* parent)
{
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->setSpacing(8);
    layout->addWidget(iconLabel(icon, 40, content), 0, Qt::AlignHCenter);
    QLabel* title = plainLabel(content);
    title->setObjectName(key + QStringLiteral("-empty-title"));
    title->setAlignment(Qt::AlignHCenter);
    title->setWordWrap(true);
    QFont titleFont = title->font();
    titleFont.setPixelSize(18);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    layout->addWidget(title);
    QLabel* line = mutedLine(QString(), 14, content);
    line->setAlignment(Qt::AlignHCenter);
    layout->addWidget(line);
    QWidget* panel = PageFrame::panel(content, parent);
    panel->setObjectName(key + QStringLiteral("-empty"));
    return {panel, title, line};
}

} // namespace fv
