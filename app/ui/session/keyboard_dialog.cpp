/*
 * Passes a user's text and chosen keys through the tab to the host. Text runs from the field
 * through typed() to the tab's typeText(), while named keys and combinations become input events
 * in sendKeyCombination(). refresh() follows tab changes: it shows the typing status and rejects
 * the dialog once control is lost. The Done button, a rejection and a window close all meet in
 * done(), which does the clean-up once.
 */
#include "ui/session/keyboard_dialog.h"

#include "desk/desk.h"
#include "ui/tabs/tab_list.h"
#include "media/input_pacer.h"
#include "text/i18n.h"
#include "ui/controls/flow_layout.h"
#include "ui/controls/plain_text.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace fv {

const std::vector<KeyCombination>& keyCombinations()
{
    // Built once, on the first call, so the returned reference stays valid afterwards. Modifiers
    // come first in each list because keys go down in list order and up in reverse: Ctrl+Alt+Del
    // presses ControlLeft, AltLeft, Delete and lifts Delete, AltLeft, ControlLeft.
    static const std::vector<KeyCombination> combinations{
        {QStringLiteral("Ctrl+Alt+Del"),
         {{QStringLiteral("ControlLeft"), QStringLiteral("Control")},
          {QStringLiteral("AltLeft"), QStringLiteral("Alt")},
          {QStringLiteral("Delete"), QStringLiteral("Delete")}}},
        {QStringLiteral("Super (Windows key)"), {{QStringLiteral("MetaLeft"), QStringLiteral("Meta")}}},
        {QStringLiteral("Alt+Tab"),
         {{QStringLiteral("AltLeft"), QStringLiteral("Alt")}, {QStringLiteral("Tab"), QStringLiteral("Tab")}}},
        {QStringLiteral("Alt+F4"),
         {{QStringLiteral("AltLeft"), QStringLiteral("Alt")}, {QStringLiteral("F4"), QStringLiteral("F4")}}},
    };
    return combinations;
}

const QStringList& namedKeys()
{
    // For these names the code and the key value are the same word, and the dialog passes one name
    // for both. A key whose two values differ does not fit in this list.
    static const QStringList keys{QStringLiteral("Enter"), QStringLiteral("Backspace"), QStringLiteral("Tab"),
                                  QStringLiteral("Escape")};
    return keys;
}

void sendKeyCombination(SessionTab& tab, const std::vector<std::pair<QString, QString>>& keys)
{
    for (const InputEvent& event : keyCombinationEvents(keys))
        tab.sendInput(event);
}

KeyboardDialog::KeyboardDialog(SessionTab& tab, QWidget* parent) : QDialog(parent), m_tab(tab)
{
    setObjectName(QStringLiteral("remote-keyboard"));
    setWindowTitle(QStringLiteral("Remote keyboard"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(this);
    column->setSizeConstraint(QLayout::SetMinimumSize);

    QLabel* label = plainLabel(this, QStringLiteral("Type text"));
    column->addWidget(label);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("remote-keyboard-text"));
    m_field->setMinimumWidth(440);
    m_field->setAccessibleName(QStringLiteral("Type text"));
    label->setBuddy(m_field);
    // textChanged also reports changes made by code, including the clear() in typed(), which is
    // why typed() guards against being entered again.
    connect(m_field, &QLineEdit::textChanged, this, &KeyboardDialog::typed);
    column->addWidget(m_field);

    m_progress = plainLabel(this);
    m_progress->setObjectName(QStringLiteral("typing-progress"));
    QFont small = m_progress->font();
    small.setPixelSize(13);
    m_progress->setFont(small);
    // Ignored keeps a long status from widening the dialog: the label takes the width it is given,
    // and refresh() shortens the text to fit.
    m_progress->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(m_progress);

    auto* keys = new FlowLayout(nullptr, 6);
    for (const QString& name : namedKeys()) {
        auto* button = new QPushButton(name, this);
        button->setObjectName(QStringLiteral("key-") + name);
        // Push buttons in a dialog are auto-default, so Enter in the text field would click one of
        // them. Each button here turns that off.
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this, name] { sendKeyCombination(m_tab, {{name, name}}); });
        keys->addWidget(button);
    }
    column->addLayout(keys);

    column->addWidget(plainLabel(this, QStringLiteral("Key combinations")));
    auto* combos = new FlowLayout(nullptr, 6);
    for (const KeyCombination& combination : keyCombinations()) {
        auto* button = new QPushButton(combination.label, this);
        button->setObjectName(QStringLiteral("combo-") + combination.label);
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this,
                [this, keys = combination.keys] { sendKeyCombination(m_tab, keys); });
        combos->addWidget(button);
    }
    auto* release = new QPushButton(trText(QStringLiteral("Release keys")), this);
    release->setObjectName(QStringLiteral("combo-release"));
    release->setAutoDefault(false);
    connect(release, &QPushButton::clicked, this, [this] { m_tab.releaseKeys(); });
    combos->addWidget(release);
    column->addLayout(combos);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    m_stopTyping = new QPushButton(QStringLiteral("Stop typing"), this);
    m_stopTyping->setObjectName(QStringLiteral("stop-typing"));
    m_stopTyping->setAutoDefault(false);
    connect(m_stopTyping, &QPushButton::clicked, this, [this] { m_tab.stopTyping(); });
    actions->addWidget(m_stopTyping);
    auto* doneButton = new QPushButton(QStringLiteral("Done"), this);
    doneButton->setObjectName(QStringLiteral("keyboard-done"));
    doneButton->setAutoDefault(false);
    connect(doneButton, &QPushButton::clicked, this, &QDialog::accept);
    actions->addWidget(doneButton);
    column->addLayout(actions);

    onTabChanged(m_tab, this, [this] { refresh(); });
    refresh();
    m_field->setFocus();
}

void KeyboardDialog::typed(const QString& text)
{
    // The clear() below emits textChanged again, with empty text, before it returns. Both checks
    // keep that nested call from reaching typeText().
    if (m_clearing || text.isEmpty())
        return;
    // Each keystroke, paste or dictation sends only what is new: the field empties at once.
    m_tab.typeText(text);
    m_clearing = true;
    m_field->clear();
    m_clearing = false;
}

void KeyboardDialog::refresh()
{
    // A tab change can still arrive between closing and deletion, and a finished dialog must not
    // be rejected again.
    if (m_finished)
        return;
    if (!m_tab.canControl()) {
        reject();
        return;
    }
    const QString status = m_tab.typingStatus();
    // An empty status becomes one space so that the label keeps its line height, and the width
    // passed on is at least 1 even before the label has been laid out.
    m_progress->setText(m_progress->fontMetrics().elidedText(status.isEmpty() ? QStringLiteral(" ") : status,
                                                             Qt::ElideRight, std::max(1, m_progress->width())));
    // The label may be cut short, so the tooltip carries the whole status.
    setPlainToolTip(m_progress, status);
    m_stopTyping->setVisible(m_tab.typing());
}

void KeyboardDialog::done(int result)
{
    if (!m_finished) {
        // Set before the calls to the tab, so that a tab change they cause finds refresh() already
        // switched off, and a second done() skips the clean-up.
        m_finished = true;
        // Whichever way it closes: nothing more is typed and nothing stays held on the host.
        m_tab.stopTyping();
        m_tab.sendInput(InputEvent{{"kind", "release_all"}});
    }
    // Comes last because the base class closes the dialog here and, with WA_DeleteOnClose set,
    // schedules its deletion.
    QDialog::done(result);
}

} // namespace fv
