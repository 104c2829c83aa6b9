// The sign-in screen's three steps.
#include "ui/account/sign_in_view.h"

#include "platform/async.h"
#include "platform/clock.h"
#include "service/account_texts.h"
#include "service/api_error.h"
#include "text/protocol_texts.h"
#include "ui/controls/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <chrono>

namespace fv {

namespace {

// The values are page indexes in the stack and also indexes into the title, explanation and notice
// arrays, so they must match the order in which the constructor adds the pages.
enum Step { emailStep = 0, codeStepIndex = 1, twoStepIndex = 2 };

QLabel* label(QWidget* parent, const char* key, bool muted = false)
{
    auto* text = new QLabel(parent);
    text->setObjectName(QString::fromLatin1(key));
    // The e-mail address and the service's reasons are shown as written, never as markup.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (muted)
        text->setProperty("muted", true);
    return text;
}

// The kind property is what the style sheet's selectors match. "filled" gets the default button
// look and "text" the borderless one.
QPushButton* button(QWidget* parent, const char* key, const QString& text, const char* kind = "filled")
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(key));
    b->setProperty("kind", QString::fromLatin1(kind));
    return b;
}

} // namespace

QString serverName(const QString& endpoint)
{
    const QUrl url(endpoint);
    // Text that does not parse or has no host is shown as it stands, so the label is not left
    // without a name.
    if (!url.isValid() || url.host().isEmpty())
        return endpoint;
    // QUrl gives an IPv6 host without brackets. They are put back so that the port stays distinct:
    // host ::1 with port 8080 becomes "[::1]:8080".
    const QString host = url.host().contains(u':') ? QLatin1Char('[') + url.host() + QLatin1Char(']') : url.host();
    // port() is -1 when the address names none, and then the host is shown alone.
    return url.port() >= 0 ? host + QLatin1Char(':') + QString::number(url.port()) : host;
}

SignInView::SignInView(SignInModel& model, Clock& clock, QWidget* parent)
    : QWidget(parent), m_model(model), m_clock(clock)
{
    setObjectName(QStringLiteral("sign-in"));
    // The card is centred by stretches, not by an alignment: an aligned widget gets the width
    // and height of its size hint, so the wrapped texts would lose their lower lines.
    auto* outer = new QVBoxLayout(this);
    auto* card = new QWidget(this);
    card->setMaximumWidth(480);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // The stretch of 1000 against 1 on either side gives the card nearly the whole width until it
    // reaches its 480 px maximum; the rest is then shared by the sides, which centres it.
    row->addWidget(card, 1000);
    row->addStretch(1);
    outer->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);
    auto* cardLayout = new QVBoxLayout(card);
    m_steps = new QStackedWidget(card);
    cardLayout->addWidget(m_steps);

    static const char* titles[3] = {"Sign in to Farolivent", "Check your email",
                                    "Enter the code from your authenticator app"};
    QVBoxLayout* columns[3];
    // Each page gets its own title, explanation and notice under the same object names, so a
    // lookup by name has to start from the page, not from the whole view.
    for (int i = 0; i < 3; ++i) {
        auto* page = new QWidget(m_steps);
        columns[i] = new QVBoxLayout(page);
        m_title[i] = label(page, "sign-in-title");
        m_title[i]->setText(QString::fromLatin1(titles[i]));
        QFont font = m_title[i]->font();
        font.setPointSize(26);
        font.setBold(true);
        m_title[i]->setFont(font);
        m_title[i]->setAccessibleName(m_title[i]->text());
        m_explanation[i] = label(page, "sign-in-explanation", true);
        m_notice[i] = label(page, "sign-in-notice");
        m_notice[i]->setAccessibleDescription(QStringLiteral("live"));
        columns[i]->addWidget(m_title[i]);
        columns[i]->addWidget(m_explanation[i]);
        columns[i]->addWidget(m_notice[i]);
        m_steps->addWidget(page);
    }

    // The e-mail step.
    QWidget* page = m_steps->widget(emailStep);
    // The address is taken from the model once; later rebuilds leave the user's text alone.
    m_email = new QLineEdit(m_model.signInEmail(), page);
    m_email->setObjectName(QStringLiteral("sign-in-email"));
    m_email->setPlaceholderText(QStringLiteral("Email address"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    m_emailError = label(page, "sign-in-email-error");
    m_send = button(page, "sign-in-send", QStringLiteral("Send code"));
    m_skip = button(page, "sign-in-skip", QStringLiteral("Continue without an account"), "text");
    m_serverName = label(page, "sign-in-server-name", true);
    m_change = button(page, "sign-in-change-server", QStringLiteral("Change"), "text");
    auto* server = new QHBoxLayout;
    server->addWidget(m_serverName, 1);
    server->addWidget(m_change);
    columns[emailStep]->addWidget(m_email);
    columns[emailStep]->addWidget(m_emailError);
    columns[emailStep]->addWidget(m_send);
    columns[emailStep]->addWidget(m_skip);
    columns[emailStep]->addLayout(server);
    // textEdited fires for the user's edits only, so an error goes away when the user starts to
    // correct the address.
    connect(m_email, &QLineEdit::textEdited, this, [this] { showText(m_emailError, QString()); });
    // The coroutine runs on without being awaited. It catches the request's failures itself and
    // ignores a second start while one is running.
    connect(m_email, &QLineEdit::returnPressed, this, [this] { startDetached(sendCode()); });
    connect(m_send, &QPushButton::clicked, this, [this] { startDetached(sendCode()); });
    connect(m_skip, &QPushButton::clicked, this, [this] { m_model.skipSignIn(); });
    connect(m_change, &QPushButton::clicked, this, &SignInView::changeServer);

    // The code step.
    page = m_steps->widget(codeStepIndex);
    m_code = new QLineEdit(page);
    m_code->setObjectName(QStringLiteral("sign-in-code"));
    // Only digits, or nothing, are accepted. The length limit is set in rebuild, because it comes
    // from the model.
    m_code->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_code));
    m_code->setAlignment(Qt::AlignCenter);
    m_code->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText);
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    m_code->setFont(mono);
    m_codeError = label(page, "sign-in-code-error");
    m_codeNote = label(page, "sign-in-code-note", true);
    m_verify = button(page, "sign-in-verify", QStringLiteral("Verify"));
    m_resend = button(page, "sign-in-resend", QString(), "text");
    m_differentEmail = button(page, "sign-in-different-email", QStringLiteral("Use a different email"), "text");
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_code, m_codeError, m_codeNote, m_verify, m_resend, m_differentEmail})
        columns[codeStepIndex]->addWidget(w);
    // textChanged also fires for clear(), unlike textEdited, so the Verify button follows those
    // changes too. With a code length of 6, the sixth digit starts the check without a click.
    connect(m_code, &QLineEdit::textChanged, this, [this] {
        rebuild();
        if (m_code->text().size() == m_model.codeLength())
            startDetached(verify());
    });
    connect(m_code, &QLineEdit::returnPressed, this, [this] { startDetached(verify()); });
    connect(m_verify, &QPushButton::clicked, this, [this] { startDetached(verify()); });
    connect(m_resend, &QPushButton::clicked, this, [this] { startDetached(resend()); });
    connect(m_differentEmail, &QPushButton::clicked, this, &SignInView::differentEmail);

    // The two-step step.
    page = m_steps->widget(twoStepIndex);
    m_twoStep = new QLineEdit(page);
    m_twoStep->setObjectName(QStringLiteral("sign-in-two-step-code"));
    m_twoStep->setPlaceholderText(QStringLiteral("Authenticator or recovery code"));
    m_twoStep->setMaxLength(16);
    m_twoStep->setAlignment(Qt::AlignCenter);
    m_twoStep->setFont(mono);
    m_twoStep->setInputMethodHints(Qt::ImhUppercaseOnly | Qt::ImhNoPredictiveText);
    m_twoStepError = label(page, "sign-in-two-step-error");
    m_twoStepVerify = button(page, "sign-in-two-step-verify", QStringLiteral("Verify"));
    m_twoStepRestart = button(page, "sign-in-two-step-restart", QStringLiteral("Start again"), "text");
    for (QWidget* w : std::initializer_list<QWidget*>{m_twoStep, m_twoStepError, m_twoStepVerify, m_twoStepRestart})
        columns[twoStepIndex]->addWidget(w);
    // textEdited does not fire for setText, so the upper-casing below cannot call this handler
    // again.
    connect(m_twoStep, &QLineEdit::textEdited, this, [this](const QString& text) {
        showText(m_twoStepError, QString());
        if (text != text.toUpper()) {
            const int caret = m_twoStep->cursorPosition();
            m_twoStep->setText(text.toUpper());
            // setText moves the caret to the end. Typing "b" between "A" and "C" gives "AbC" with
            // the caret at 2, and it has to be at 2 again in "ABC" for typing to go on in the
            // middle.
            m_twoStep->setCursorPosition(caret);
        }
    });
    connect(m_twoStep, &QLineEdit::returnPressed, this, [this] { startDetached(verifyApp()); });
    connect(m_twoStepVerify, &QPushButton::clicked, this, [this] { startDetached(verifyApp()); });
    connect(m_twoStepRestart, &QPushButton::clicked, this, &SignInView::differentEmail);

    for (QLabel* l : {m_emailError, m_codeError, m_codeNote, m_twoStepError})
        showText(l, QString());
    // The signal does not say what changed, so both the countdown and everything shown are worked
    // out again.
    connect(&m_model, &SignInModel::changed, this, [this] {
        syncTicker();
        rebuild();
    });
    // The model may already be past the first step or in a resend wait, and its signal reports
    // later changes only.
    syncTicker();
    rebuild();
}

SignInView::~SignInView() = default;

int SignInView::resendLeft() const
{
    const auto at = m_model.resendAt();
    if (!at)
        return 0;
    const qint64 left = *at - m_clock.nowMs();
    // Rounds up to whole seconds: 1 ms left counts as 1 and 1001 ms as 2. Zero therefore means
    // that the wait is really over, and resend and the button can rely on it.
    return left <= 0 ? 0 : int((left + 999) / 1000);
}

bool SignInView::canVerify() const
{
    // Decides both whether the button is enabled and whether verify goes ahead, so Return and the
    // automatic start obey the same conditions as a click.
    return !m_verifying && m_model.hasChallenge() && m_code->text().size() == m_model.codeLength();
}

// Derives the visible step, texts and enabled states from the model and the two busy flags. It can
// be called repeatedly, and must be called after either flag changes. Error labels are not touched
// here; the actions set them.
void SignInView::rebuild()
{
    const int n = m_model.codeLength();
    // The two-step step is tested first and wins if the model reports both.
    const int step = m_model.twoStepStep() ? twoStepIndex : m_model.codeStep() ? codeStepIndex : emailStep;
    m_steps->setCurrentIndex(step);
    // Rounds up to whole minutes: 600 seconds give 10 and 61 give 2.
    const int minutes = (m_model.codeTtlSeconds() + 59) / 60;
    m_explanation[emailStep]->setText(QStringLiteral("Enter your email address and we will send you a %1-digit code. "
                                                     "A new address gets a new account.")
                                          .arg(n));
    m_explanation[codeStepIndex]->setText(QStringLiteral("We sent a %1-digit code to %2. It expires in %3 minute%4.")
                                              .arg(n)
                                              .arg(m_model.signInEmail())
                                              .arg(minutes)
                                              .arg(minutes == 1 ? QString() : QStringLiteral("s")));
    m_explanation[twoStepIndex]->setText(QStringLiteral("Open your authenticator app and enter the 6-digit code for "
                                                        "Farolivent. Lost your phone? Enter one of your recovery codes "
                                                        "instead."));
    // The notice goes to all three pages, so it is visible whichever step is current.
    for (QLabel* notice : m_notice)
        showText(notice, m_model.signInNotice());

    // Disabling the field while sending also takes its focus away, which is why sendCode asks for
    // focus again afterwards.
    m_email->setEnabled(!m_sendingCode);
    m_send->setEnabled(!m_sendingCode);
    m_send->setText(m_sendingCode ? QStringLiteral("Sending…") : QStringLiteral("Send code"));
    m_skip->setVisible(m_model.canSkipSignIn());
    m_skip->setEnabled(!m_sendingCode);
    m_serverName->setText(QStringLiteral("Control server: ") + serverName(m_model.endpoint()));
    m_change->setEnabled(!m_sendingCode && !m_model.isConnecting());

    // The limit equals the length that starts verification, so no digits can be typed beyond a
    // complete code.
    m_code->setMaxLength(n);
    m_code->setPlaceholderText(QStringLiteral("%1-digit code").arg(n));
    // Read-only instead of disabled: the code cannot change during the check, yet the field keeps
    // its focus.
    m_code->setReadOnly(m_verifying);
    m_verify->setEnabled(canVerify());
    m_verify->setText(m_verifying ? QStringLiteral("Verifying…") : QStringLiteral("Verify"));
    const int left = resendLeft();
    // A running wait takes precedence over the sending text.
    m_resend->setText(left > 0 ? QStringLiteral("Send a new code in ") + formatDuration(std::chrono::seconds(left))
                          : m_sendingCode ? QStringLiteral("Sending…")
                                          : QStringLiteral("Send a new code"));
    m_resend->setEnabled(!m_sendingCode && !m_verifying && left == 0);
    m_differentEmail->setEnabled(!m_verifying);

    m_twoStep->setReadOnly(m_verifying);
    m_twoStepVerify->setEnabled(!m_verifying);
    m_twoStepVerify->setText(m_verifying ? QStringLiteral("Verifying…") : QStringLiteral("Verify"));
    m_twoStepRestart->setEnabled(!m_verifying);
}

// Makes the ticker exist just while a resend wait is running. Call it after anything that may have
// changed the model's resend time.
void SignInView::syncTicker()
{
    if (resendLeft() == 0) {
        m_resendTicker.reset();
        return;
    }
    // A running ticker needs no restart: each tick computes the time left afresh, so it picks up a
    // changed end time.
    if (m_resendTicker)
        return;
    // The timer comes from the same clock that resendLeft reads, so the ticks and the time left
    // follow one source.
    m_resendTicker = m_clock.createTimer(this);
    m_resendTicker->setSingleShot(false);
    connect(m_resendTicker.get(), &Timer::timeout, this, [this] {
        // Rebuilding first lets the last tick show the finished wait and enable the button before
        // the ticker goes.
        rebuild();
        if (resendLeft() == 0 && m_resendTicker) {
            m_resendTicker->stop();
            // This runs inside the timer's own signal, so destroying it at once would delete the
            // sender while it is still emitting. Ownership is given up, which lets syncTicker
            // create a new one, and the event loop deletes it later.
            m_resendTicker.release()->deleteLater();
        }
    });
    m_resendTicker->start(1000);
}

// Callers ask for focus before their final rebuild, when the target may still be disabled or on a
// hidden page. The zero timer fires once control is back in the event loop, after that rebuild.
void SignInView::focusLater(QWidget* widget)
{
    QPointer<QWidget> target(widget);
    // The view as context drops the call if the view is destroyed first; the QPointer covers the
    // widget itself.
    QTimer::singleShot(0, this, [target] {
        if (target)
            target->setFocus();
    });
}

QCoro::Task<void> SignInView::sendCode()
{
    // Covers Return and the button, and also a resend in progress, since both requests share this
    // flag.
    if (m_sendingCode)
        co_return;
    const QString address = normalizeEmail(m_email->text());
    if (!validEmail(address)) {
        showText(m_emailError, QStringLiteral("Enter a valid email address."));
        m_email->setFocus();
        co_return;
    }
    // The view can be destroyed while the request is awaited, and the coroutine still resumes.
    // After each co_await, members may be touched only once this pointer has been checked.
    QPointer<SignInView> self(this);
    m_sendingCode = true;
    showText(m_emailError, QString());
    rebuild();
    try {
        auto starting = m_model.startSignIn(address);
        co_await std::move(starting);
        // A code typed earlier belongs to an earlier request, so it is dropped. The page itself
        // changes in rebuild, once the model reports the code step.
        if (self) {
            m_code->clear();
            showText(m_codeError, QString());
            showText(m_codeNote, QString());
            focusLater(m_code);
        }
    } catch (...) {
        if (self) {
            showText(m_emailError, m_model.signInErrorText(std::current_exception()));
            focusLater(m_email);
        }
    }
    if (!self)
        co_return;
    // The request may have set a new resend time, and the countdown must exist before the button
    // is redrawn.
    syncTicker();
    m_sendingCode = false;
    rebuild();
}

QCoro::Task<void> SignInView::resend()
{
    // The wait is checked here as well as on the button, so the limit holds however this is
    // called.
    if (m_sendingCode || resendLeft() > 0)
        co_return;
    QPointer<SignInView> self(this);
    m_sendingCode = true;
    showText(m_codeError, QString());
    showText(m_codeNote, QString());
    rebuild();
    // Takes the address the model signed in with, not the e-mail field's text.
    const QString email = m_model.signInEmail();
    try {
        auto starting = m_model.startSignIn(email);
        co_await std::move(starting);
        if (self) {
            m_code->clear();
            showText(m_codeNote, QStringLiteral("We sent a new code to ") + m_model.signInEmail() + QLatin1Char('.'));
        }
    } catch (...) {
        if (self)
            showText(m_codeError, m_model.signInErrorText(std::current_exception()));
    }
    if (!self)
        co_return;
    syncTicker();
    focusLater(m_code);
    m_sendingCode = false;
    rebuild();
}

QCoro::Task<void> SignInView::verify()
{
    // Typing the last digit, Return and a click can all arrive for one code; once the first has
    // set m_verifying, the others stop here.
    if (!canVerify())
        co_return;
    QPointer<SignInView> self(this);
    const QString code = m_code->text();
    m_verifying = true;
    showText(m_codeError, QString());
    showText(m_codeNote, QString());
    rebuild();
    try {
        auto verifying = m_model.verifySignIn(code);
        co_await std::move(verifying);
        // The flag is still set while the field is cleared, so the change signal cannot start
        // another check.
        if (self)
            m_code->clear();
    } catch (...) {
        if (self) {
            // Kept in a variable because it is used twice: rethrown below to find its type, then
            // turned into the message.
            const std::exception_ptr failure = std::current_exception();
            std::optional<int> left;
            try {
                std::rethrow_exception(failure);
            } catch (const ApiError& error) {
                // Only an ApiError can tell how many attempts are left. For other failures the
                // value stays empty and the note is cleared.
                left = attemptsLeftOf(error);
            } catch (...) {
            }
            m_verifying = false; // the emptied field must not verify again
            // With signals blocked, clearing runs neither the rebuild nor the automatic check of
            // the field's handler. The rebuild at the end brings the button up to date.
            m_code->blockSignals(true);
            m_code->clear();
            m_code->blockSignals(false);
            showText(m_codeError, m_model.signInErrorText(failure));
            showText(m_codeNote, left ? attemptsLeftText(*left) : QString());
            focusLater(m_code);
        }
    }
    if (!self)
        co_return;
    // Needed after a success; a failure has already reset it.
    m_verifying = false;
    rebuild();
}

QCoro::Task<void> SignInView::verifyApp()
{
    // Shares its flag with verify, so the two checks cannot overlap.
    if (m_verifying)
        co_return;
    // An empty result means that the text is not in an accepted form; it is refused here without a
    // request, and the typed text stays.
    const std::optional<QString> code = twoStepCode(m_twoStep->text());
    if (!code) {
        showText(m_twoStepError,
                 QStringLiteral("Enter the 6-digit code from your authenticator app, or a recovery code."));
        m_twoStep->setFocus();
        co_return;
    }
    QPointer<SignInView> self(this);
    m_verifying = true;
    showText(m_twoStepError, QString());
    rebuild();
    try {
        auto verifying = m_model.verifyTwoStep(*code);
        co_await std::move(verifying);
        if (self)
            m_twoStep->clear();
    } catch (...) {
        if (self) {
            const std::exception_ptr failure = std::current_exception();
            QString text;
            try {
                std::rethrow_exception(failure);
            } catch (const ApiError& error) {
                // A service error gets wording meant for this step; the rest use the model's
                // general text.
                text = twoStepErrorText(error);
            } catch (...) {
                text = m_model.signInErrorText(failure);
            }
            m_twoStep->clear();
            // The model decides where a failure leaves the user: still in this step, the message
            // and focus stay here for another try.
            if (m_model.twoStepStep()) {
                showText(m_twoStepError, text);
                focusLater(m_twoStep);
            } else {
                // The challenge is spent: the e-mail step shows why.
                showText(m_twoStepError, QString());
                focusLater(m_email);
            }
        }
    }
    if (!self)
        co_return;
    m_verifying = false;
    rebuild();
}

// Serves both "Use a different email" and "Start again", so it clears the input and messages of
// every step.
void SignInView::differentEmail()
{
    // Blocked so that clearing does not run the code field's handler before the model has
    // restarted. The two-step field listens to textEdited, which clear() does not fire.
    m_code->blockSignals(true);
    m_code->clear();
    m_code->blockSignals(false);
    m_twoStep->clear();
    showText(m_twoStepError, QString());
    m_model.restartSignIn();
    showText(m_codeError, QString());
    showText(m_codeNote, QString());
    showText(m_emailError, QString());
    focusLater(m_email);
    // The focus request above takes effect after this, when the e-mail page is the current one.
    rebuild();
}

} // namespace fv
