/*
 * Shows a small form with one address field and reports the address once it passes the endpoint
 * check. The button and the Return key both lead to save, which either shows the refusal inside
 * the dialog or emits the address and closes. Cancelling goes through reject and emits no address.
 */
#include "ui/account/server_dialog.h"

#include "service/endpoint_rules.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace fv {

ServerDialog::ServerDialog(const QString& current, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("server-dialog"));
    setWindowTitle(QStringLiteral("Control server"));
    // The dialog is destroyed after it closes, so a pointer from showServerDialog must not be kept
    // beyond that without a guard.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Control server"), this);
    title->setObjectName(QStringLiteral("server-dialog-title"));
    QFont font = title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.3);
    title->setFont(font);
    title->setTextFormat(Qt::PlainText);
    column->addWidget(title);

    auto* label = new QLabel(QStringLiteral("Control server"), this);
    m_field = new QLineEdit(current, this);
    m_field->setObjectName(QStringLiteral("sign-in-server"));
    m_field->setFixedWidth(420);
    m_field->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    label->setBuddy(m_field);
    label->setTextFormat(Qt::PlainText);
    auto* hint = new QLabel(QStringLiteral("HTTPS required; localhost HTTP allowed for development"), this);
    hint->setObjectName(QStringLiteral("sign-in-server-hint"));
    hint->setProperty("muted", true);
    hint->setTextFormat(Qt::PlainText);
    // Stays hidden until save refuses an address.
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("sign-in-server-error"));
    m_error->setWordWrap(true);
    m_error->setTextFormat(Qt::PlainText);
    m_error->hide();
    column->addWidget(label);
    column->addWidget(m_field);
    column->addWidget(hint);
    column->addWidget(m_error);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("sign-in-server-cancel"));
    cancel->setProperty("kind", QStringLiteral("text"));
    // Buttons in a QDialog are auto-default unless told otherwise, and Return in the field would
    // then click one as well as run save through returnPressed.
    cancel->setAutoDefault(false);
    auto* use = new QPushButton(QStringLiteral("Use this server"), this);
    use->setObjectName(QStringLiteral("sign-in-server-save"));
    // The application style sheet has no rule for this kind; the button gets the plain QPushButton
    // look, which is the filled one.
    use->setProperty("kind", QStringLiteral("filled"));
    use->setAutoDefault(false);
    buttons->addWidget(cancel);
    buttons->addWidget(use);
    column->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(use, &QPushButton::clicked, this, &ServerDialog::save);
    connect(m_field, &QLineEdit::returnPressed, this, &ServerDialog::save);
    m_field->setFocus();
}

void ServerDialog::save()
{
    const std::optional<QString> address = endpointChoice(m_field->text());
    // A refused address leaves the typed text in place so that it can be corrected.
    if (!address) {
        m_error->setText(endpointRefusedText());
        m_error->show();
        return;
    }
    // Emitted before accept, so listeners have the address before the dialog reports that it
    // finished.
    Q_EMIT chosen(*address);
    accept();
}

ServerDialog* showServerDialog(QWidget* parent, const QString& current)
{
    auto* dialog = new ServerDialog(current, parent);
    // open returns at once, which lets the caller connect to chosen before the user can answer.
    dialog->open();
    return dialog;
}

} // namespace fv
