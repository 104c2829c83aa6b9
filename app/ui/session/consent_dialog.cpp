#include "ui/session/consent_dialog.h"

#include "link/desk_client.h"
#include "link/desk_ids.h"
#include "link/i18n.h"
#include "link/json_fields.h"
#include "link/neighbours.h"
#include "link/palette.h"
#include "platform/clock.h"
#include "ui/controls/plain_text.h"

#include <QCheckBox>
#include <QColor>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace fv {

namespace {

const QString updateFirst = QStringLiteral("Update Farolivent first: this version can no longer connect or accept requests.");

struct RowText {
    const char* capability;
    const char* label;
    const char* description;
    bool ConsentChoice::*flag;
};

const RowText rowTexts[] = {
    {"input.control", "Allow keyboard and mouse", "On by default. Switch off to let them only view", &ConsentChoice::control},
    {"chat", "Allow session chat", "Messages in this session only", &ConsentChoice::chat},
    {"files.send", "Allow files sent to this desk", "You accept each file before it is saved", &ConsentChoice::filesToHost},
    {"files.receive", "Allow sending files from this desk", "Only files you choose to send", &ConsentChoice::filesFromHost},
    {"clipboard.write", "Accept clipboard text from them", "Their text is placed on this clipboard. Off by default",
     &ConsentChoice::clipboardToHost},
    {"clipboard.read", "Let them read this clipboard on request",
     "The text on this clipboard is sent when they ask. Off by default", &ConsentChoice::clipboardFromHost},
    {"audio.listen", "Share computer audio", "Sends what this computer plays. Off by default", &ConsentChoice::audio},
};

// A label that shows its text as written, never as markup: names come from the other desk.
QLabel* plainLabel(const QString& text, QWidget* parent)
{
    QLabel* label = fv::plainLabel(parent, text);
    label->setWordWrap(true);
    return label;
}

QString colorStyle(Argb color)
{
    return QStringLiteral("color: %1;").arg(QColor::fromRgba(color).name(QColor::HexArgb));
}

} // namespace

QString groupedDeskId(const QString& id)
{
    QString out;
    int run = 0;
    for (int i = 0; i < id.size(); ++i) {
        const QChar c = id.at(i);
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        out += c;
        run = digit ? run + 1 : 0;
        if (run == 3) {
            run = 0;
            if (i + 1 < id.size() && id.at(i + 1) >= QLatin1Char('0') && id.at(i + 1) <= QLatin1Char('9'))
                out += QLatin1Char(' ');
        }
    }
    return out;
}

ConsentDialog::ConsentDialog(DeskClient& client, nlohmann::ordered_json request, QWidget* parent)
    : QDialog(parent), m_client(client), m_request(std::move(request)),
      m_clock(client.clock ? *client.clock : RealClock::instance()), m_deadline(client.requestExpiresAt)
{
    m_choice = ConsentChoice{true, true, true, true, false, false, false};
    setObjectName(QStringLiteral("consent-dialog"));
    setWindowTitle(trText(QStringLiteral("Allow this connection?")));
    setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));

    auto* outer = new QVBoxLayout(this);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    content->setFixedWidth(440);
    auto* column = new QVBoxLayout(content);

    auto* title = plainLabel(trText(QStringLiteral("Allow this connection?")), content);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setBold(true);
    title->setFont(titleFont);
    column->addWidget(title);

    QString name = displayName(textAt(m_request, "controllerName").value_or(QString()));
    if (name.isEmpty())
        name = trText(QStringLiteral("Another device"));
    auto* question = plainLabel(trText(QStringLiteral("{name} is asking to view this screen."), {{QStringLiteral("name"), name}}), content);
    question->setObjectName(QStringLiteral("consent-question"));
    QFont questionFont = question->font();
    questionFont.setPointSizeF(questionFont.pointSizeF() * 1.15);
    question->setFont(questionFont);
    column->addWidget(question);

    auto* deskId = plainLabel(trText(QStringLiteral("Desk ID: {id}"), {{QStringLiteral("id"), groupedDeskId(textAt(m_request, "controllerPublicId").value_or(QString()))}}), content);
    deskId->setObjectName(QStringLiteral("consent-desk-id"));
    deskId->setStyleSheet(colorStyle(muted()));
    column->addWidget(deskId);

    if (m_deadline) {
        m_countdown = plainLabel(QString(), content);
        m_countdown->setObjectName(QStringLiteral("consent-countdown"));
        m_countdown->setWordWrap(false);
        m_countdown->setStyleSheet(colorStyle(warningColor()));
        column->addWidget(m_countdown);
        m_ticker = m_clock.createTimer(this);
        m_ticker->setSingleShot(false);
        connect(m_ticker.get(), &Timer::timeout, this, &ConsentDialog::tick);
        tick();
    }

    column->addWidget(plainLabel(trText(QStringLiteral("Only continue if you recognize the person. You choose the shared "
                                                       "screen next and can change any of this, or stop, at any time.")),
                                 content));

    const bool soundShareable = m_client.audioGuard && m_client.audioGuard->audio;
    for (const RowText& text : rowTexts) {
        const QString capability = QString::fromLatin1(text.capability);
        if (capability == QLatin1String("audio.listen") && !(soundShareable && offered(capability)))
            continue;
        auto* box = new QCheckBox(trText(QString::fromLatin1(text.label)), content);
        box->setObjectName(QStringLiteral("consent-") + capability);
        auto* subtitle = plainLabel(QString(), content);
        subtitle->setObjectName(QStringLiteral("consent-") + capability + QStringLiteral("-subtitle"));
        subtitle->setStyleSheet(colorStyle(muted()));
        subtitle->setContentsMargins(24, 0, 0, 4);
        const bool on = offered(capability);
        box->setEnabled(on);
        if (on)
            subtitle->setText(trText(QString::fromLatin1(text.description)));
        else if (capability == QLatin1String("input.control"))
            subtitle->setText(m_client.inputStatus);
        else
            subtitle->setText(trText(QStringLiteral("Not requested or not available here")));
        column->addWidget(box);
        column->addWidget(subtitle);
        const auto flag = text.flag;
        connect(box, &QCheckBox::toggled, this, [this, flag](bool checked) {
            m_choice.*flag = checked;
            refresh();
        });
        m_rows.push_back(Row{capability, flag, box, on});
    }

    const bool updateRequired = m_client._updateRequired();
    if (updateRequired) {
        auto* reason = plainLabel(updateFirst, content);
        reason->setObjectName(QStringLiteral("consent-update-reason"));
        reason->setStyleSheet(colorStyle(warningColor()));
        column->addWidget(reason);
    }
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);

    auto* buttons = new QDialogButtonBox(this);
    auto* reject = buttons->addButton(trText(QStringLiteral("Reject")), QDialogButtonBox::RejectRole);
    reject->setObjectName(QStringLiteral("consent-reject"));
    // "&" would make a shortcut of the next letter.
    m_accept = buttons->addButton(trText(QStringLiteral("Accept & choose screen")).replace(QLatin1Char('&'), QStringLiteral("&&")),
                                  QDialogButtonBox::AcceptRole);
    m_accept->setObjectName(QStringLiteral("consent-accept"));
    m_accept->setEnabled(!updateRequired);
    m_accept->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (!m_client._updateRequired())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(buttons);
    refresh();
}

ConsentDialog::~ConsentDialog() = default;

bool ConsentDialog::offered(const QString& capability) const
{
    if (!textsAt(m_request, "capabilities").contains(capability) || !m_client.localCapabilities().contains(capability))
        return false;
    return capability != QLatin1String("input.control") || m_client.inputAvailable;
}

void ConsentDialog::refresh()
{
    for (const Row& row : m_rows) {
        const bool checked = row.offered && m_choice.*row.flag;
        if (row.box->isChecked() != checked) {
            const QSignalBlocker quiet(row.box);
            row.box->setChecked(checked);
        }
    }
}

void ConsentDialog::tick()
{
    if (!m_countdown || !m_deadline)
        return;
    const qint64 left = *m_deadline - m_clock.nowMs();
    if (left <= 0) {
        m_countdown->clear();
        m_ticker->stop();
        return;
    }
    m_countdown->setText(trText(QStringLiteral("Answer within {time}."), {{QStringLiteral("time"), formatClock(left)}}));
    if (!m_ticker->isActive())
        m_ticker->start(1000);
}

} // namespace fv
