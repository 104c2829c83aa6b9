/*
 * Builds a labelled line edit with a hint and an error label under it, and hands the typed text to
 * AccountState. Enter and loss of focus both end in save(), which compares the text with the
 * stored setting, tries the setter and turns an exception into the error label's text. refresh()
 * rewrites only the hint, so it leaves text that is being typed alone.
 */
#include "ui/account/web_origin_field.h"

#include "service/account_state.h"
#include "service/api_error.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace fv {

WebOriginField::WebOriginField(AccountState& account, QWidget* parent) : QWidget(parent), m_account(account)
{
    setObjectName(QStringLiteral("web-origin-field"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(QStringLiteral("Web console"), this);
    label->setTextFormat(Qt::PlainText);
    m_text = new QLineEdit(account.webOriginSetting(), this);
    m_text->setObjectName(QStringLiteral("web-origin"));
    m_text->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    label->setBuddy(m_text);
    m_hint = new QLabel(this);
    m_hint->setObjectName(QStringLiteral("web-origin-hint"));
    m_hint->setProperty("muted", true);
    m_hint->setWordWrap(true);
    m_hint->setTextFormat(Qt::PlainText);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("web-origin-error"));
    m_error->setWordWrap(true);
    m_error->setTextFormat(Qt::PlainText);
    m_error->hide();
    column->addWidget(label);
    column->addWidget(m_text);
    column->addWidget(m_hint);
    column->addWidget(m_error);
    connect(m_text, &QLineEdit::returnPressed, this, &WebOriginField::save);
    // FocusOut is delivered to the line edit and not to this widget, so it has to be caught
    // through a filter.
    m_text->installEventFilter(this);
    refresh();
}

void WebOriginField::refresh()
{
    m_hint->setText(QStringLiteral("The browser opens the service's web pages, such as downloads and announcements, at "
                                   "this address. Empty: ")
                    + m_account.derivedWebOrigin());
}

bool WebOriginField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_text && event->type() == QEvent::FocusOut)
        save();
    // The event is passed on after saving, because the line edit must still handle its own loss of
    // focus.
    return QWidget::eventFilter(watched, event);
}

void WebOriginField::save()
{
    const auto showError = [this](const QString& text) {
        m_error->setText(text);
        m_error->setVisible(!text.isEmpty());
    };
    // Blanks at either end do not count as a change: with "abc" stored, " abc " stops here and the
    // setter is not called.
    if (m_text->text().trimmed() == m_account.webOriginSetting()) {
        showError(QString());
        return;
    }
    try {
        m_account.setWebOrigin(m_text->text());
    } catch (...) {
        showError(userMessage(std::current_exception()));
        return;
    }
    showError(QString());
}

} // namespace fv
