/*
 * Shows the state of an app update in three widgets: a dismissible banner, a card for when the
 * update is required, and a switch for automatic installation. Each one reads its state from the
 * hub desk and refreshes on Desk::changed; banner and card throw their content away and build it
 * anew from the updater's stage, while the switch keeps its controls. Clicks go back to the hub or
 * the browser opener, mostly as coroutines started through guard, which reports failures through
 * the showError callback. The hub and the opener are held by reference or plain pointer, so both
 * must outlive these widgets.
 */
#include "ui/shell/update_banner.h"

#include "desk/desk.h"
#include "platform/async.h"
#include "platform/browser_opener.h"
#include "service/api_error.h"
#include "service/web_origin.h"
#include "theme/palette.h"
#include "ui/controls/banner.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

namespace fv {

namespace {

QPushButton* textButton(const QString& text, const QString& key)
{
    auto* button = new QPushButton(text);
    button->setObjectName(key);
    button->setProperty("kind", QStringLiteral("text"));
    return button;
}

// The stages that get a progress bar. Restarting is not among them, so that stage shows its text
// alone.
bool showsProgress(UpdateStage stage)
{
    return stage == UpdateStage::downloading || stage == UpdateStage::checking || stage == UpdateStage::verifying
        || stage == UpdateStage::installing;
}

// The updater's progress is a fraction, scaled to thousandths: 0.425 becomes 425 of 1000. Without
// a known fraction the range is 0 to 0, which Qt draws as a busy indicator.
QProgressBar* progressBar(const SelfUpdater& updater, const QString& key)
{
    auto* bar = new QProgressBar;
    bar->setObjectName(key);
    bar->setTextVisible(false);
    const auto progress = updater.progress();
    bar->setRange(0, progress ? 1000 : 0);
    if (progress)
        bar->setValue(int(*progress * 1000));
    return bar;
}

QLabel* mutedLine(const QString& text, const QString& key)
{
    auto* line = new QLabel(text);
    line->setObjectName(key);
    line->setWordWrap(true);
    line->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(muted()).name()));
    return line;
}

// The stages in which the reason for a blocked update is spelled out. They are the same four in
// which inAppActions adds its primary button, the one that a block disables, so the two lists have
// to change together.
bool showsBlocked(UpdateStage stage)
{
    return stage == UpdateStage::idle || stage == UpdateStage::ready || stage == UpdateStage::handedOver
        || stage == UpdateStage::failed;
}

using ShowError = std::function<void(const QString&)>;

// Runs a user action; a failure shows its text while `owner` still stands, else it is dropped.
void guard(QWidget* owner, const ShowError& showError, std::function<QCoro::Task<void>()> action)
{
    // The lambda captures nothing and takes everything as parameters, because a coroutine copies
    // its parameters into its frame, while captures would go away with the temporary lambda. The
    // action thus stays alive in `run` for as long as the task is suspended, and so do the values
    // the action itself captured.
    startDetached(
        [](QPointer<QWidget> widget, ShowError show, std::function<QCoro::Task<void>()> run) -> QCoro::Task<void> {
            // The failure is carried out of the handler and shown afterwards, when the widget is
            // checked again: it may have been destroyed while the action was waiting.
            std::exception_ptr failure;
            try {
                auto acting = run();
                co_await std::move(acting);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure && widget && show)
                show(userMessage(failure));
        }(QPointer<QWidget>(owner), showError, std::move(action)));
}

QPushButton* actionButton(const QString& text, const QString& key, bool filled)
{
    auto* button = textButton(text, key);
    if (filled)
        button->setProperty("kind", QStringLiteral("filled"));
    return button;
}

// The buttons of the stage, keyed `keyPrefix` + "-now", "-cancel" or "-show".
QList<QAbstractButton*> inAppActions(QWidget* owner, Desk& hub, BrowserOpener& opener, const ShowError& showError,
                                     const QString& keyPrefix, bool filled)
{
    // The buttons are made without a parent; the caller has to put them into a layout or a banner.
    // `owner` is the lasting widget around them, not the content that is rebuilt, so an action
    // goes on and can still report its failure after the clicked button has been replaced.
    SelfUpdater& updater = hub.updater();
    const std::optional<QString> blocked = hub.updateBlockedReason();
    QList<QAbstractButton*> actions;
    Desk* desk = &hub;
    // This helper captures by reference and is only called before the function returns. The click
    // handler outlives it and therefore copies what it needs.
    auto primary = [&](const QString& text) {
        auto* button = actionButton(text, keyPrefix + u"-now", filled);
        if (filled)
            button->setIcon(owner->style()->standardIcon(QStyle::SP_ArrowUp));
        // A blocked update keeps its button in view but disabled, with the reason as its tooltip.
        button->setEnabled(!blocked);
        if (blocked)
            button->setToolTip(*blocked);
        QObject::connect(button, &QPushButton::clicked, owner,
                         [owner, showError, desk] { guard(owner, showError, [desk] { return desk->updateNow(); }); });
        actions << button;
    };
    switch (updater.stage()) {
    case UpdateStage::idle:
        primary(QStringLiteral("Update now"));
        break;
    // Looking up and downloading can be cancelled. Verifying, installing and the remaining stages
    // fall to the default branch and get no button.
    case UpdateStage::checking:
    case UpdateStage::downloading: {
        auto* cancel = textButton(QStringLiteral("Cancel"), keyPrefix + u"-cancel");
        QObject::connect(cancel, &QPushButton::clicked, owner, [desk] { desk->cancelUpdate(); });
        actions << cancel;
        break;
    }
    case UpdateStage::ready: {
        const auto package = updater.package();
        // For these two package kinds the label does not promise that the app installs and
        // restarts by itself.
        const bool byUser = package == UpdatePackage::macosDmg || package == UpdatePackage::androidApk;
        primary(byUser ? QStringLiteral("Update now") : QStringLiteral("Install and restart"));
        break;
    }
    case UpdateStage::failed:
        primary(QStringLiteral("Try again"));
        break;
    case UpdateStage::handedOver:
        // After the handover the update can be started again, so a user who closed the system's
        // installer is not stuck.
        primary(QStringLiteral("Update now"));
        if (updater.package() == UpdatePackage::linuxDeb && updater.file()) {
            auto* show = textButton(QStringLiteral("Show in folder"), keyPrefix + u"-show");
            // path() drops the file name, so /tmp/a/app.deb opens /tmp/a.
            const QUrl folder = QUrl::fromLocalFile(QFileInfo(*updater.file()).path());
            BrowserOpener* open = &opener;
            QObject::connect(show, &QPushButton::clicked, owner, [owner, showError, open, folder] {
                // This lambda is itself a coroutine that reads its captures after a suspension.
                // That works because guard keeps the closure in its own frame until the task has
                // finished.
                guard(owner, showError, [open, folder]() -> QCoro::Task<void> {
                    auto opening = open->openUrl(folder);
                    // The opener reports a refusal as false. Throwing turns it into a failure that
                    // guard shows like the others.
                    if (!co_await std::move(opening))
                        throw StateError(u"Could not open " + folder.toLocalFile() + u".");
                });
            });
            actions << show;
        }
        break;
    default:
        break;
    }
    return actions;
}

QPushButton* downloadButton(QWidget* owner, Desk& hub, BrowserOpener& opener, const ShowError& showError,
                            const QString& text, const QString& key, bool filled)
{
    auto* open = actionButton(text, key, filled);
    Desk* desk = &hub;
    BrowserOpener* browser = &opener;
    QObject::connect(open, &QPushButton::clicked, owner, [owner, showError, desk, browser] {
        // The link is read at the moment of the click, not when the button is made, and then
        // copied into the action.
        const QString link = desk->updateDownloadLink();
        guard(owner, showError, [browser, link] { return openInBrowser(*browser, link); });
    });
    return open;
}

} // namespace

// Counts 1048576 bytes to the megabyte, with one decimal: 1572864 bytes give "1.5".
QString updateMegabytes(qint64 bytes)
{
    return QString::number(double(bytes) / 1048576.0, 'f', 1);
}

// Starts with a space because it is appended to the status text. 2621440 of 10485760 bytes give "
// 25% (2.5 of 10.0 MB)". A missing or zero total leaves just the received amount, and nothing at
// all before the first byte.
QString updateAmount(qint64 received, std::optional<qint64> total)
{
    if (total && *total > 0) {
        // Whole percent, rounded down and held within 0 to 100, so more bytes than announced still
        // read as 100%.
        const qint64 percent = qBound(qint64(0), received * 100 / *total, qint64(100));
        return u' ' + QString::number(percent) + u"% (" + updateMegabytes(received) + u" of " + updateMegabytes(*total)
            + u" MB)";
    }
    if (received == 0)
        return QString();
    return u' ' + updateMegabytes(received) + u" MB";
}

// Returns no text for the idle stage: the banner then falls back to its "available" text and the
// card leaves the line out. The updater's own version wins over the fallback, and with neither the
// bare app name is used.
std::optional<QString> updateStatusText(const SelfUpdater& updater, const QString& fallbackVersion)
{
    const QString version = !updater.version().isEmpty() ? updater.version() : fallbackVersion;
    const QString label = version.isEmpty() ? QStringLiteral("Farolivent") : u"Farolivent " + version;
    switch (updater.stage()) {
    case UpdateStage::idle:
        return std::nullopt;
    case UpdateStage::checking:
        return u"Looking up " + label + u"…";
    case UpdateStage::downloading:
        return u"Downloading " + label + u"…" + updateAmount(updater.received(), updater.total());
    case UpdateStage::verifying:
        return u"Verifying " + label + u"…";
    case UpdateStage::ready:
        return updater.message().isEmpty() ? QString(label + u" is downloaded and verified.")
                                           : QString(label + u" is downloaded and verified. " + updater.message());
    case UpdateStage::installing:
        return updater.package() == UpdatePackage::linuxDeb
            ? QString(u"Installing " + label + u": enter your password when the system asks…")
            : QString(u"Installing " + label + u"…");
    case UpdateStage::restarting:
        return QStringLiteral("Restarting Farolivent…");
    case UpdateStage::installed:
    // In these three stages the updater's message is the whole text, even when it is empty.
    case UpdateStage::handedOver:
    case UpdateStage::failed:
        return updater.message();
    }
    return std::nullopt;
}

UpdateBanner::UpdateBanner(Desk& hub, BrowserOpener& opener, std::function<void(const QString&)> showError,
                           QWidget* parent)
    : QWidget(parent), m_hub(hub), m_opener(opener), m_showError(std::move(showError))
{
    setObjectName(QStringLiteral("update-banner"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    connect(&hub, &Desk::changed, this, &UpdateBanner::refresh);
    refresh();
}

void UpdateBanner::refresh()
{
    // Everything is rebuilt on each change of the desk, so nothing kept inside the banner survives
    // from one refresh to the next.
    if (m_banner) {
        // Out of the tree at once, deleted later: one of its buttons may be what called.
        m_banner->hide();
        m_banner->setParent(nullptr);
        m_banner->deleteLater();
        m_banner = nullptr;
    }
    BannerSpec spec;
    spec.textKey = QStringLiteral("update-banner-text");
    spec.dismissKey = QStringLiteral("update-banner-dismiss");
    spec.background = QColor::fromRgba(surfacePanel());
    const auto offered = m_hub.updateOffered();
    Desk* hub = &m_hub;

    if (m_hub.canUpdateInApp()) {
        SelfUpdater& updater = m_hub.updater();
        const UpdateStage stage = updater.stage();
        // A required update belongs to UpdateRequiredCard. Without an offer the banner still stays
        // up in every stage but idle, so a running or failed update does not vanish when the offer
        // does.
        if (m_hub.updateRequired() || (!offered && stage == UpdateStage::idle)) {
            setVisible(false);
            return;
        }
        const QString latest = offered ? offered->latestVersion : QString();
        // The second text is used in the idle stage, where the check above has made sure that
        // there is an offer and so a version to name.
        spec.text = updateStatusText(updater, latest).value_or(updateAvailableText(latest));
        const bool failed = stage == UpdateStage::failed;
        spec.icon = style()->standardIcon(failed ? QStyle::SP_MessageBoxWarning : QStyle::SP_ArrowUp);
        spec.iconColor = QColor::fromRgba(failed ? warningColor() : accent());
        spec.actions = inAppActions(this, m_hub, m_opener, m_showError, QStringLiteral("update-banner"), false);
        // When the app could not finish the update itself, or has handed it over, the download
        // page is offered as another way.
        if (failed || stage == UpdateStage::handedOver)
            spec.actions << downloadButton(this, m_hub, m_opener, m_showError, QStringLiteral("Open download page"),
                                           QStringLiteral("update-banner-download"), false);
        // "Later" is withheld while the updater runs and once the update is installed. Unlike
        // dismissUpdate below, laterUpdate is a task, so it goes through guard.
        if (!updater.running() && stage != UpdateStage::installed) {
            spec.dismissLabel = QStringLiteral("Later");
            spec.onDismiss = [this, hub] { guard(this, m_showError, [hub] { return hub->laterUpdate(); }); };
        }
        if (showsProgress(stage))
            spec.extraLines << progressBar(updater, QStringLiteral("update-banner-progress"));
        const std::optional<QString> blocked = m_hub.updateBlockedReason();
        if (blocked && showsBlocked(stage))
            spec.extraLines << mutedLine(*blocked, QStringLiteral("update-banner-blocked-reason"));
    } else {
        // Without in-app updating there are no stages to show: the offer alone decides, and the
        // button leads to the browser.
        if (!offered) {
            setVisible(false);
            return;
        }
        spec.text = updateAvailableText(offered->latestVersion);
        spec.icon = style()->standardIcon(QStyle::SP_ArrowUp);
        spec.iconColor = QColor::fromRgba(accent());
        spec.actions << downloadButton(this, m_hub, m_opener, m_showError, QStringLiteral("Download"),
                                       QStringLiteral("update-banner-download"), false);
        spec.onDismiss = [hub] { hub->dismissUpdate(); };
    }
    m_banner = new Banner(std::move(spec), this);
    m_column->addWidget(m_banner);
    setVisible(true);
}

UpdateRequiredCard::UpdateRequiredCard(Desk& hub, BrowserOpener& opener, std::function<void(const QString&)> showError,
                                       QWidget* parent)
    : QWidget(parent), m_hub(hub), m_opener(opener), m_showError(std::move(showError))
{
    setObjectName(QStringLiteral("update-required-card"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    connect(&hub, &Desk::changed, this, &UpdateRequiredCard::refresh);
    refresh();
}

void UpdateRequiredCard::refresh()
{
    // The old content is hidden and taken out of the tree before the new one is built, and deleted
    // later because the click of one of its buttons may have led here.
    if (m_content) {
        m_content->hide();
        m_content->setParent(nullptr);
        m_content->deleteLater();
        m_content = nullptr;
    }
    // With in-app updating this is the reverse of the banner's check, so the card and the banner
    // are not shown together.
    if (!m_hub.updateRequired()) {
        setVisible(false);
        return;
    }
    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);

    auto* titleRow = new QHBoxLayout;
    auto* icon = new QLabel(content);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(22, 22));
    auto* title = new QLabel(QStringLiteral("Update Farolivent"), content);
    title->setObjectName(QStringLiteral("update-title"));
    QFont font = title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.25);
    title->setFont(font);
    title->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(warningColor()).name()));
    titleRow->addWidget(icon);
    titleRow->addWidget(title, 1);
    column->addLayout(titleRow);

    auto* explanation = new QLabel(QStringLiteral("This version of Farolivent is no longer supported. Update it to "
                                                  "connect to other desks and to accept requests."),
                                   content);
    explanation->setObjectName(QStringLiteral("update-explanation"));
    explanation->setWordWrap(true);
    column->addWidget(explanation);

    // The hint may be missing even though an update is required; the versions line is then left
    // out and the status text gets an empty fallback version.
    const auto hint = m_hub.update();
    if (hint) {
        const QString versions = updateVersionsText(*hint);
        if (!versions.isEmpty())
            column->addWidget(mutedLine(versions, QStringLiteral("update-versions")));
    }

    if (m_hub.canUpdateInApp()) {
        SelfUpdater& updater = m_hub.updater();
        auto* row = new QHBoxLayout;
        for (QAbstractButton* button : inAppActions(this, m_hub, m_opener, m_showError, QStringLiteral("update"), true))
            row->addWidget(button);
        // The card offers the download page in every stage, whereas the banner adds it after a
        // failure or a handover. It stays a text button so that the primary action stands out.
        row->addWidget(downloadButton(this, m_hub, m_opener, m_showError, QStringLiteral("Open download page"),
                                      QStringLiteral("update-download"), false));
        row->addStretch(1);
        column->addLayout(row);

        const UpdateStage stage = updater.stage();
        if (const auto status = updateStatusText(updater, hint ? hint->latestVersion : QString())) {
            auto* line = new QLabel(*status, content);
            line->setObjectName(QStringLiteral("update-status"));
            line->setWordWrap(true);
            line->setStyleSheet(
                QStringLiteral("color: %1;")
                    .arg(QColor::fromRgba(stage == UpdateStage::failed ? warningColor() : muted()).name()));
            // Gives assistive tools the same status text as the one on screen.
            line->setAccessibleDescription(*status);
            column->addWidget(line);
        }
        if (showsProgress(stage))
            column->addWidget(progressBar(updater, QStringLiteral("update-progress")));
        const std::optional<QString> blocked = m_hub.updateBlockedReason();
        if (blocked && showsBlocked(stage))
            column->addWidget(mutedLine(*blocked, QStringLiteral("update-blocked-reason")));
    } else {
        // Here the download is the only way to update, so it takes the filled style that the
        // in-app button has otherwise.
        auto* download = downloadButton(this, m_hub, m_opener, m_showError, QStringLiteral("Download"),
                                        QStringLiteral("update-download"), true);
        download->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
        column->addWidget(download, 0, Qt::AlignLeft);
    }
    // The content joins the layout once it is complete, and the pointer is kept for the next
    // refresh to remove.
    m_content = content;
    m_column->addWidget(content);
    setVisible(true);
}

AutoUpdateSwitch::AutoUpdateSwitch(Desk& hub, QWidget* parent) : QWidget(parent), m_hub(hub)
{
    setObjectName(QStringLiteral("auto-update"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_switch = new QCheckBox(this);
    m_switch->setObjectName(QStringLiteral("auto-update-switch"));
    m_explanation = mutedLine(QString(), QStringLiteral("auto-update-explanation"));
    m_explanation->setParent(this);
    column->addWidget(m_switch);
    column->addWidget(m_explanation);
    connect(m_switch, &QCheckBox::toggled, this, [this](bool on) {
        // Writes to the hub only when the value really differs, so a toggle that merely mirrors
        // the hub's setting does not set it again.
        if (on != m_hub.autoInstallUpdates())
            m_hub.setAutoInstallUpdates(on);
    });
    connect(&hub, &Desk::changed, this, &AutoUpdateSwitch::refresh);
    refresh();
}

void AutoUpdateSwitch::refresh()
{
    // Title and explanation depend on the kind of installation. When that is unknown, or the app
    // cannot update itself, the whole switch is hidden.
    const auto& installation = m_hub.updater().installation();
    if (!m_hub.canUpdateInApp() || !installation) {
        setVisible(false);
        return;
    }
    const AutoUpdateWords words = autoUpdateWords(*installation);
    m_switch->setText(words.title);
    m_explanation->setText(words.explanation);
    // Keeps toggled silent until the function ends, so that copying the hub's setting into the box
    // does not pass for a choice of the user.
    const QSignalBlocker quiet(m_switch);
    m_switch->setChecked(m_hub.autoInstallUpdates());
    setVisible(true);
}

} // namespace fv
