/*
 * Two dialogs for saved desks: one edits a name and a desk ID, the other confirms a removal. In
 * the first, submit() checks the fields and starts save(), which runs the action passed in;
 * success closes the dialog, and failure brings the form back with a message. The error texts and
 * m_saving are the state of the form, and showState() alone puts them on screen, so it has to
 * follow each change to them. The second dialog accepts only after a short delay.
 */
#include "ui/devices/save_desk_dialog.h"

#include "platform/async.h"
#include "platform/clock.h"
#include "text/desk_ids.h"
#include "text/i18n.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "ui/controls/desk_id_field.h"
#include "ui/controls/plain_text.h"
#include "ui/devices/list_parts.h"
#include "ui/devices/saved_desks.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace fv {

namespace {

// Used for the fields and messages and also given to fitLines(), so text is measured at the width
// it is shown at.
constexpr int dialogWidth = 420;
constexpr int smallTextPx = 12;

QLabel* dialogTitle(const QString& text, QWidget* parent)
{
    auto* title = plainLabel(parent, text);
    title->setObjectName(QStringLiteral("dialog-title"));
    title->setWordWrap(true);
    QFont font = title->font();
    font.setPixelSize(22);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    return title;
}

QLabel* fieldLabel(const QString& text, QWidget* buddy, QWidget* parent)
{
    auto* label = plainLabel(parent, text);
    // Ties the label to its field, so that assistive tools can read it as the field's name.
    label->setBuddy(buddy);
    return label;
}

QString errorCss()
{
    return cssColor(appTheme().colors->error);
}

// A field marked as in error: its outline in the error colour (the focus ring too).
void markError(QLineEdit* field, bool error)
{
    field->setStyleSheet(error ? QStringLiteral("QLineEdit, QLineEdit:focus { border-color: %1; }").arg(errorCss())
                               : QString());
}

} // namespace

SaveDeskDialog::SaveDeskDialog(SaveDeskInputs inputs, QWidget* parent) : QDialog(parent), m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("save-desk-dialog"));
    const QString title = m_inputs.entryId ? QStringLiteral("Edit saved desk") : QStringLiteral("Save a desk");
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(6);
    column->addWidget(dialogTitle(title, this));
    column->addSpacing(12);

    m_name = new QLineEdit(m_inputs.name, this);
    m_name->setObjectName(QStringLiteral("save-desk-name"));
    m_name->setPlaceholderText(QStringLiteral("e.g. Studio workstation"));
    m_name->setMaxLength(80);
    m_name->setFixedWidth(dialogWidth);
    column->addWidget(fieldLabel(QStringLiteral("Name"), m_name, this));
    column->addWidget(m_name);
    m_nameError = plainLabel(this);
    m_nameError->setObjectName(QStringLiteral("save-desk-name-error"));
    m_nameError->setWordWrap(true);
    m_nameError->setFixedWidth(dialogWidth);
    column->addWidget(m_nameError);
    column->addSpacing(6);

    m_deskId = new DeskIdField(this);
    m_deskId->setObjectName(QStringLiteral("save-desk-id"));
    m_deskId->setFieldText(formatDeskId(m_inputs.deskId));
    m_deskId->setPlaceholderText(QStringLiteral("123 456 789"));
    m_deskId->setInputMethodHints(Qt::ImhDigitsOnly);
    m_deskId->setFixedWidth(dialogWidth);
    column->addWidget(fieldLabel(QStringLiteral("Desk ID"), m_deskId, this));
    column->addWidget(m_deskId);

    // Three lines of small text are always kept for the message, so the dialog never jumps.
    m_message = plainLabel(this);
    m_message->setObjectName(QStringLiteral("save-desk-message"));
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont small = m_message->font();
    small.setPixelSize(smallTextPx);
    m_message->setFont(small);
    // Room for the three lines showState() allows, plus 4 pixels: 49 at a line spacing of 15.
    // Change both together.
    m_message->setFixedSize(dialogWidth, QFontMetrics(small).lineSpacing() * 3 + 4);
    column->addWidget(m_message);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = pageButton(QStringLiteral("save-desk-cancel"), QStringLiteral("text"), {}, this);
    m_cancel->setText(QStringLiteral("Cancel"));
    m_save = pageButton(QStringLiteral("save-desk-save"), QStringLiteral("filled"), {}, this);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    column->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &SaveDeskDialog::submit);
    // pageButton() makes no button auto-default, so Enter in a field submits only through these
    // connections.
    connect(m_name, &QLineEdit::returnPressed, this, &SaveDeskDialog::submit);
    connect(m_deskId, &QLineEdit::returnPressed, this, &SaveDeskDialog::submit);
    // textEdited comes from the user's typing, not from setText(). Editing a field takes away its
    // own error at once; an error from the service stays until the next submit.
    connect(m_name, &QLineEdit::textEdited, this, [this] {
        if (m_nameErrorText) {
            m_nameErrorText.reset();
            showState();
        }
    });
    connect(m_deskId, &DeskIdField::deskIdEdited, this, [this] {
        if (m_deskIdErrorText) {
            m_deskIdErrorText.reset();
            showState();
        }
    });
    // Needed even with no error: this gives Save its text and hides the empty name error.
    showState();
    m_name->setFocus();
}

void SaveDeskDialog::showState()
{
    m_nameError->setVisible(bool(m_nameErrorText));
    m_nameError->setText(m_nameErrorText ? fitLines(*m_nameErrorText, m_nameError->fontMetrics(), dialogWidth, 3)
                                         : QString());
    m_nameError->setStyleSheet(QStringLiteral("color: %1;").arg(errorCss()));
    markError(m_name, bool(m_nameErrorText));
    markError(m_deskId, bool(m_deskIdErrorText));

    // One label serves both kinds of message. An error in the desk ID comes first, and the
    // service's error shows only without one.
    const std::optional<QString>& message = m_deskIdErrorText ? m_deskIdErrorText : m_serviceErrorText;
    // The object name tells which kind of message is showing, so code that finds the label by name
    // has to expect all three.
    m_message->setObjectName(m_deskIdErrorText        ? QStringLiteral("save-desk-id-error")
                                 : m_serviceErrorText ? QStringLiteral("save-desk-error")
                                                      : QStringLiteral("save-desk-message"));
    m_message->setText(message ? fitLines(*message, m_message->fontMetrics(), dialogWidth, 3) : QString());
    // The label may have been cut to three lines; the tooltip gets the message before that cut.
    setPlainToolTip(m_message, message.value_or(QString()));
    m_message->setStyleSheet(QStringLiteral("color: %1;").arg(errorCss()));

    m_save->setText(m_saving ? QStringLiteral("Saving…") : QStringLiteral("Save"));
    m_save->setEnabled(!m_saving);
    m_cancel->setEnabled(!m_saving);
}

void SaveDeskDialog::submit()
{
    // The disabled button does not stop Enter in a field, which also leads here. Without this
    // check a second save could start during the first.
    if (m_saving)
        return;
    const SaveDeskErrors errors = saveDeskErrors(m_name->text(), m_deskId->text(), m_inputs.ownId, m_inputs.addressBook,
                                                 m_inputs.entryId);
    // All three errors are replaced on each attempt, so none is left over from an earlier one.
    m_nameErrorText = errors.name;
    m_deskIdErrorText = errors.deskId;
    m_serviceErrorText.reset();
    if (errors.any()) {
        showState();
        return;
    }
    // Set before the save starts. A save that failed at once would clear the flag, and setting it
    // afterwards would leave the form locked.
    m_saving = true;
    showState();
    // The normalized ID and the trimmed name are saved, not the text as typed: " Studio " is saved
    // as "Studio".
    startDetached(save(normalizeDeskId(m_deskId->text()), m_name->text().trimmed()));
}

// Runs the save and then either closes the dialog or unlocks the form. The parameters are taken by
// value because the coroutine outlasts the call from submit().
QCoro::Task<void> SaveDeskDialog::save(QString deskId, QString name)
{
    QPointer<SaveDeskDialog> self(this);
    // A copy in the coroutine's frame, which remains valid if the dialog and its m_inputs are
    // deleted during the wait.
    auto action = m_inputs.save;
    std::exception_ptr failure;
    try {
        auto saving = action(deskId, name);
        co_await std::move(saving);
    } catch (...) {
        // Only stored here: whether the dialog still exists has to be known before a member is
        // touched. The call to the action is inside the try too, so an exception it throws
        // directly is handled the same way.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        // Closing may lead to the dialog's deletion, so nothing follows this but the return.
        accept();
        co_return;
    }
    // The fields still hold what was typed, so the user can correct it and submit again.
    m_saving = false;
    m_serviceErrorText = saveRefusedText(failure);
    showState();
}

// Starts with Remove disabled and enables it after armingMs, so a stray click or key press just
// after opening cannot confirm the removal.
RemoveDeskDialog::RemoveDeskDialog(const QString& name, const QString& deskId, Clock& clock, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("remove-desk-dialog"));
    const QString title = QStringLiteral("Remove ") + name + u'?';
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(12);
    auto* heading = dialogTitle(title, this);
    heading->setFixedWidth(dialogWidth);
    column->addWidget(heading);
    auto* text = plainLabel(
        this,
        (deskId.isEmpty() ? QStringLiteral("This desk") : deskId)
            + QStringLiteral(" is removed from your saved desks. You can save it again at any time."));
    text->setObjectName(QStringLiteral("remove-desk-text"));
    text->setWordWrap(true);
    text->setFixedWidth(dialogWidth);
    column->addWidget(text);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = pageButton(QStringLiteral("remove-desk-cancel"), QStringLiteral("text"), {}, this);
    cancel->setText(QStringLiteral("Cancel"));
    m_remove = pageButton(QStringLiteral("remove-desk-confirm"), QStringLiteral("filled"), {}, this);
    m_remove->setText(QStringLiteral("Remove"));
    m_remove->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: #FFFFFF; }"
                                           "QPushButton:disabled { background-color: %2; color: #FFFFFF; }")
                                .arg(cssColor(danger()), cssColor(withOpacity(danger(), 0.45))));
    m_remove->setEnabled(false);
    buttons->addWidget(cancel);
    buttons->addWidget(m_remove);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_remove, &QPushButton::clicked, this, [this] {
        // Acceptance depends on the flag itself and not only on the button being enabled.
        if (m_armed)
            accept();
    });
    // The delay is timed by the clock passed in, so whoever supplies that clock controls when
    // Remove becomes available.
    m_arming = clock.singleShot(
        armingMs,
        [this] {
            m_armed = true;
            m_remove->setEnabled(true);
        },
        this);
    // Enter or Space pressed right after opening lands on Cancel, the choice that changes nothing.
    cancel->setFocus();
}

RemoveDeskDialog::~RemoveDeskDialog() = default;

} // namespace fv
