#pragma once
// "Choose what to share": one row per screen or window with a small preview; a row closes the
// dialog accepted with that source, Cancel closes it rejected. Missing previews are asked for
// again, in at most three passes. Only a click on a row (or Space on a focused row) picks a
// source: no row is preselected, Enter picks nothing, and rows take no key or click in the
// first second after the dialog appeared.
#include "ui/session/share_sources.h"

#include <QDialog>
#include <QMap>
#include <functional>
#include <optional>

class QLabel;

namespace fv {

class ArrivalGuard;
class Clock;

using ThumbnailLoader = std::function<QCoro::Task<QByteArray>(QString sourceId)>;

class ScreenPickerDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int refreshPasses = 3;

    ScreenPickerDialog(std::vector<ShareSource> sources, ThumbnailLoader loader, qint64 refreshMs, Clock& clock,
                       QWidget* parent = nullptr);
    ~ScreenPickerDialog() override;

    const std::vector<ShareSource>& sources() const { return m_sources; }
    // The source of the row that closed the dialog; none after Cancel.
    const std::optional<QString>& chosen() const { return m_chosen; }
    // Whether the preview of `id` shows image bytes (false: the icon).
    bool showsThumbnail(const QString& id) const;

    void done(int result) override;

private:
    QCoro::Task<void> refreshThumbnails();
    bool missing(const QString& id) const;
    void showPreview(const ShareSource& source);

    std::vector<ShareSource> m_sources;
    ThumbnailLoader m_loader;
    qint64 m_refreshMs;
    Clock& m_clock;
    QMap<QString, QByteArray> m_thumbnails;
    QMap<QString, QLabel*> m_previews;
    QMap<QString, bool> m_imageShown;
    std::optional<QString> m_chosen;
    bool m_closed = false;
    ArrivalGuard* m_guard = nullptr;
};

} // namespace fv
