/*
 * Serves the App's requests for file dialogs and for opening URLs, and wires up screen capture,
 * over method channels. registerAll() installs the handlers and the destructor takes them off
 * again. Each handler here is a coroutine that answers notImplemented for a method it does not
 * know; the dialog ones suspend in runDialog() until the user is done. An empty success means that
 * nothing was chosen.
 */
#include "native/platform_plugins.h"

#include "platform/desk_attention.h"

#include <QCoroSignal>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QUrl>

namespace fv {

namespace {
// Stands in for the WebRTC layer until it provides screen-cast tracks: no source can be made.
class NoScreenCast : public ScreenCastTracks {
public:
    std::shared_ptr<VideoFrameSink> createScreenCastTrack(const QString&, const QString&) override { return nullptr; }
    void releaseStream(const QString&) override {}
};

// Shows a file dialog without a nested event loop; the chosen paths, or none when cancelled.
QCoro::Task<std::optional<QStringList>> runDialog(QFileDialog* dialog)
{
    // The dialog may be destroyed while this coroutine is suspended, for instance along with its
    // parent, so afterwards it is reached only through the guard. A destroyed dialog counts as
    // cancelled.
    QPointer<QFileDialog> guard(dialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    co_await qCoro(dialog, &QFileDialog::finished);
    if (!guard || guard->result() != QDialog::Accepted)
        co_return std::nullopt;
    co_return guard->selectedFiles();
}

// Does not convert: a missing key, arguments that are no map or a value of another type, such as a
// number, all give an empty string.
QString stringArg(const QVariant& args, const char* key)
{
    const QVariant v = args.toMap().value(QLatin1String(key));
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}
} // namespace

// An allow-list: a scheme not named here, such as ftp, is refused. The scheme is lowered first so
// that its case does not matter.
bool launchableUrl(const QUrl& url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    // A mailto URL has no host, so only http and https must name one.
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto"))
        return !url.host().isEmpty() || scheme == QLatin1String("mailto");
    // A file URL that names a host, such as a network share, is refused.
    return scheme == QLatin1String("file") && url.isLocalFile() && url.host().isEmpty();
}

PlatformPlugins::PlatformPlugins(MethodChannels& channels, QWidget* dialogParent, ScreenCastTracks* screenCast,
                                 std::unique_ptr<CaptureBackend> captureBackend,
                                 std::unique_ptr<SecureStore> secureStore, std::unique_ptr<Preferences> preferences)
    : m_channels(channels), m_dialogParent(dialogParent), m_screenCast(screenCast),
      m_captureBackend(std::move(captureBackend)), m_secureStore(std::move(secureStore)),
      m_preferences(std::move(preferences))
{
    // The screenCast pointer is not owned and may be null; the fallback is owned by
    // m_noScreenCast, so m_screenCast is set either way.
    if (!m_screenCast) {
        m_noScreenCast = std::make_unique<NoScreenCast>();
        m_screenCast = m_noScreenCast.get();
    }
}

PlatformPlugins::~PlatformPlugins()
{
    // The binding was built on references to the capture backend and the tracks, so it goes first,
    // while both still exist.
    m_displayMedia.reset();
    // The channels are only referenced here and must outlive this object; clearing the handlers
    // keeps later calls from reaching them.
    for (const QString& name : {kFilePickerChannel, kFileSelectorChannel, DeskAttention::urlLauncherChannel})
        m_channels.channel(name)->setHandler({});
}

void PlatformPlugins::registerAll()
{
    // A second call does nothing, so handlers are installed once.
    if (!m_registered.isEmpty())
        return;
    registerFilePicker();
    m_registered << QStringLiteral("file_picker");
    registerFileSelector();
    m_registered << QStringLiteral("file_selector");
    // The secure store and the preferences are seams the App calls directly.
    m_registered << QStringLiteral("secure_storage");
    registerWebRtc();
    // Listed even without a capture backend, in which case registerWebRtc() installs nothing.
    m_registered << QStringLiteral("webrtc");
    m_registered << QStringLiteral("preferences");
    registerUrlLauncher();
    m_registered << QStringLiteral("url_launcher");
}

void PlatformPlugins::registerFilePicker()
{
    // "pickFiles" {"allowMultiple", "dialogTitle"} -> list of paths; "getDirectoryPath"
    // {"dialogTitle"} -> path; nothing when cancelled.
    QPointer<QWidget> parent = m_dialogParent;
    // The handler captures a QPointer to the parent widget rather than `this`; if that widget is
    // gone, the dialog opens without a parent.
    m_channels.channel(kFilePickerChannel)
        ->setHandler([parent](QString method, QVariant args) -> QCoro::Task<MethodResult> {
            const bool files = method == QLatin1String("pickFiles");
            if (!files && method != QLatin1String("getDirectoryPath"))
                co_return MethodResult::notImplemented();
            // Not deleted here: runDialog() makes the dialog delete itself when it closes.
            auto* dialog = new QFileDialog(parent, stringArg(args, "dialogTitle"));
            if (files) {
                // A missing "allowMultiple" reads as false, so a single file is the default.
                const bool multiple = args.toMap().value(QStringLiteral("allowMultiple")).toBool();
                dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
            } else {
                dialog->setFileMode(QFileDialog::Directory);
                dialog->setOption(QFileDialog::ShowDirsOnly);
            }
            auto running = runDialog(dialog);
            const auto chosen = co_await std::move(running);
            if (!chosen || chosen->isEmpty())
                co_return MethodResult::success();
            // "pickFiles" answers with a list even for a single file, "getDirectoryPath" with a
            // plain string.
            co_return files ? MethodResult::success(*chosen) : MethodResult::success(chosen->first());
        });
}

void PlatformPlugins::registerFileSelector()
{
    // "openFile" {"dialogTitle"} -> path; "getSaveLocation" {"suggestedName", "initialDirectory"}
    // -> path; nothing when cancelled.
    QPointer<QWidget> parent = m_dialogParent;
    m_channels.channel(kFileSelectorChannel)
        ->setHandler([parent](QString method, QVariant args) -> QCoro::Task<MethodResult> {
            const bool save = method == QLatin1String("getSaveLocation");
            if (!save && method != QLatin1String("openFile"))
                co_return MethodResult::notImplemented();
            auto* dialog = new QFileDialog(parent, stringArg(args, "dialogTitle"));
            if (save) {
                dialog->setAcceptMode(QFileDialog::AcceptSave);
                // AnyFile accepts a name that does not exist yet, which saving needs.
                dialog->setFileMode(QFileDialog::AnyFile);
                const QString folder = stringArg(args, "initialDirectory");
                if (!folder.isEmpty())
                    dialog->setDirectory(folder);
                // Only a name: a suggested path cannot point the dialog elsewhere.
                const QString name = QFileInfo(stringArg(args, "suggestedName")).fileName();
                // A suggestion of "../a/report.txt" leaves "report.txt"; one that ends in a slash
                // leaves nothing, and no name is preselected.
                if (!name.isEmpty())
                    dialog->selectFile(name);
            } else {
                dialog->setFileMode(QFileDialog::ExistingFile);
            }
            auto running = runDialog(dialog);
            const auto chosen = co_await std::move(running);
            if (!chosen || chosen->isEmpty())
                co_return MethodResult::success();
            co_return MethodResult::success(chosen->first());
        });
}

void PlatformPlugins::registerWebRtc()
{
    // Without a backend the channel gets no handler and m_displayMedia stays null, which the
    // destructor's reset() accepts.
    if (!m_captureBackend)
        return;
    m_displayMedia = std::make_unique<DisplayMediaBinding>(*m_captureBackend, *m_screenCast,
                                                           m_channels.channel(MethodChannels::capture));
    m_displayMedia->install(m_channels.channel(DisplayMediaBinding::channelName));
}

void PlatformPlugins::registerUrlLauncher()
{
    m_channels.channel(DeskAttention::urlLauncherChannel)
        ->setHandler([](QString method, QVariant args) -> QCoro::Task<MethodResult> {
            if (method != QLatin1String("launch"))
                co_return MethodResult::notImplemented();
            // StrictMode makes malformed text an invalid URL instead of repairing it, so
            // launchableUrl() refuses it.
            const QUrl url(stringArg(args, "url"), QUrl::StrictMode);
            // A refused URL is answered with false, the same as one the desktop could not open,
            // not with an error.
            if (!launchableUrl(url))
                co_return MethodResult::success(false);
            co_return MethodResult::success(QDesktopServices::openUrl(url));
        });
}

} // namespace fv
