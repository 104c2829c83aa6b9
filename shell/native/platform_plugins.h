#pragma once
// The platform services the App reaches over method channels, registered in a fixed order
// before the window's own channels: file picker, file selector, secure storage, WebRTC,
// preferences, URL launcher.
#include "capture/display_media_binding.h"
#include "platform/method_channel.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"

#include <QStringList>
#include <memory>

class QWidget;

namespace fv {

inline const QString kFilePickerChannel = QStringLiteral("com.farolivent/file-picker");
inline const QString kFileSelectorChannel = QStringLiteral("com.farolivent/file-selector");

// Whether the URL launcher opens this URL: web pages, mail, and local files and folders.
bool launchableUrl(const QUrl& url);

class PlatformPlugins {
public:
    // `screenCast` is the WebRTC layer's end of shared screens; without one, display capture
    // answers every request with an error.
    PlatformPlugins(MethodChannels& channels, QWidget* dialogParent, ScreenCastTracks* screenCast,
                    std::unique_ptr<CaptureBackend> captureBackend, std::unique_ptr<SecureStore> secureStore,
                    std::unique_ptr<Preferences> preferences);
    ~PlatformPlugins();

    // Registers them all, once, in the fixed order; `registered` lists them in that order.
    void registerAll();
    const QStringList& registered() const { return m_registered; }

    SecureStore& secureStore() { return *m_secureStore; }
    Preferences& preferences() { return *m_preferences; }
    DisplayMediaBinding* displayMedia() { return m_displayMedia.get(); }

private:
    void registerFilePicker();
    void registerFileSelector();
    void registerWebRtc();
    void registerUrlLauncher();

    MethodChannels& m_channels;
    QPointer<QWidget> m_dialogParent;
    ScreenCastTracks* m_screenCast;
    std::unique_ptr<ScreenCastTracks> m_noScreenCast;
    std::unique_ptr<CaptureBackend> m_captureBackend;
    std::unique_ptr<SecureStore> m_secureStore;
    std::unique_ptr<Preferences> m_preferences;
    std::unique_ptr<DisplayMediaBinding> m_displayMedia;
    QStringList m_registered;
};

} // namespace fv
