#include "ui/session/session_page.h"
#include "text/capability.h"

#include "service/api_error.h"
#include "desk/desk.h"
#include "text/i18n.h"
#include "platform/async.h"
#include "session/session_peer.h"
#include "session/session_summaries.h"
#include "ui/session/inactivity_banner.h"
#include "session/files/session_files.h"
#include "ui/session/files_panel.h"
#include "ui/session/remote_surface.h"
#include "ui/controls/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace fv {

SessionPage::SessionPage(Desk& client, SessionInput input, SessionToolbarActions actions, QWidget* parent)
    : QWidget(parent), m_client(client)
{
    setObjectName(QStringLiteral("session-page"));
    if (!actions.releaseKeys)
        actions.releaseKeys = input.releaseKeys;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("session-strip"));
    auto* stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(8, 4, 8, 4);
    // The summary line and Stop are on the session banner above the page.
    stripLayout->addStretch(1);
    m_sendFiles = new QPushButton(trText(QStringLiteral("Send files…")), strip);
    m_sendFiles->setObjectName(QStringLiteral("send-files"));
    connect(m_sendFiles, &QPushButton::clicked, this, &SessionPage::sendFiles);
    stripLayout->addWidget(m_sendFiles);
    column->addWidget(strip);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    m_surface = new RemoteSurface(client, std::move(input), this);
    body->addWidget(m_surface, 1);
    m_files = new FilesPanel(client, this);
    m_files->hide();
    connect(m_files, &FilesPanel::closeRequested, this, [this] {
        showFiles(false);
        focusRemote();
    });
    body->addWidget(m_files);
    column->addLayout(body, 1);

    m_toolbar = new SessionToolbar(client, std::move(actions), this);
    column->addWidget(m_toolbar);

    connect(m_surface, &RemoteSurface::focusChanged, m_toolbar, &SessionToolbar::setRemoteHasKeyboard);
    connect(m_surface, &RemoteSurface::keyboardBack, this, &SessionPage::keyboardBack);
    connect(m_toolbar, &SessionToolbar::actualSizeToggled, this, [this] {
        setActualSize(!m_actualSize);
        focusRemote();
    });
    connect(&m_client, &Desk::changed, this, &SessionPage::refresh);
    refresh();
}

SessionPage::~SessionPage() = default;

void SessionPage::setActualSize(bool on)
{
    m_actualSize = on;
    m_surface->setActualSize(on);
    m_toolbar->setActualSize(on);
}

void SessionPage::focusRemote()
{
    QTimer::singleShot(0, m_surface, &RemoteSurface::focusIfFree);
}

void SessionPage::showFiles(bool on)
{
    m_filesShown = on;
    m_files->setVisible(on);
    if (on)
        m_files->refresh();
}

void SessionPage::sendFiles()
{
    Session* session = m_client.session();
    if (!session)
        return;
    showFiles();
    m_files->sendFiles();
}

void SessionPage::keyboardBack()
{
    // The surface has already released what the chord held on the host.
    m_toolbar->focusTarget()->setFocus(Qt::OtherFocusReason);
    m_toolbar->showBarNotice(QStringLiteral("Keyboard returned to Farolivent."));
}

void SessionPage::refresh()
{
    const Session* session = m_client.session();
    m_sendFiles->setEnabled(session && session->files().fileDirection(true));
}

void SessionPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    refresh();
}

} // namespace fv
