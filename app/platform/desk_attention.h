#pragma once
// The App's end of the attention channel: system notifications, the window's urgency, bringing
// the application forward, opening folders, and the focus and click reports of the native side.
#include "platform/method_channel.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <functional>
#include <optional>
#include <set>

namespace fv {

struct AttentionNote {
    QString id;
    QString title;
    QString body;
    std::optional<QString> action; // the label of the notification's button

    bool operator==(const AttentionNote&) const = default;
    // {"id", "title", "body"} and "action" only when set, in this order.
    QVariantMap toMap() const;
};

// `sizeText`: the offered size as the files layer writes it.
AttentionNote offerNote(const QString& transferId, const QString& peerName, const QString& fileName,
                        const QString& sizeText);
AttentionNote chatNote(const QString& sessionId, const QString& peerName, const QString& text);
AttentionNote savedNote(const QString& serial, const QString& fileName, const QString& folderLabel);
QString soundNoteId(const QString& requestId);

class DeskAttention : public QObject {
    Q_OBJECT
public:
    // The URL launcher's channel: "launch" {"url"} -> bool.
    static inline const QString urlLauncherChannel = QStringLiteral("com.farolivent/url-launcher");

    // Null channels: the process-wide ones.
    explicit DeskAttention(MethodChannel* channel = nullptr, MethodChannel* urlLauncher = nullptr,
                           QObject* parent = nullptr);
    ~DeskAttention() override;

    std::function<void(const QString&)> onActivated;
    std::optional<bool> windowFocus;
    std::function<void(bool)> onFocus;
    bool started() const { return m_started; }
    const std::set<QString>& shownNotes() const { return m_shownNotes; }

    void start();
    void stop();
    QCoro::Task<bool> notify(AttentionNote note);
    QCoro::Task<void> withdraw(QString id);
    QCoro::Task<void> attention(bool on);
    QCoro::Task<void> present();
    QCoro::Task<bool> openFolder(QString path);

private:
    QCoro::Task<void> readFocus();
    MethodResult handleCall(const QString& method, const QVariant& argument);

    QPointer<MethodChannel> m_channel;
    QPointer<MethodChannel> m_urlLauncher;
    bool m_started = false;
    std::set<QString> m_shownNotes;
};

} // namespace fv
