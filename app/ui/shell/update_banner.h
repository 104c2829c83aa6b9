#pragma once
// The two views of the self-updater: the update banner above the pages, which offers an
// optional update and follows the updater through its stages, and the card that heads the
// home page while this version must be updated. Both are stateless views of the hub desk,
// rebuilt on every change of the desk (which includes every notification of the updater).
#include "ui/controls/banner.h"
#include "updates/self_updater.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace fv {

class BrowserOpener;
class Desk;

// The wording of the updater's stage for `version` (the one in work, else `fallbackVersion`);
// none while idle.
std::optional<QString> updateStatusText(const SelfUpdater& updater, const QString& fallbackVersion);
// " 50% (5.0 of 10.0 MB)" with a known size, " 5.0 MB" without, "" before anything arrived.
QString updateAmount(qint64 received, std::optional<qint64> total);
// Bytes as MB (1048576 bytes) with exactly one decimal.
QString updateMegabytes(qint64 bytes);

class UpdateBanner : public QWidget {
    Q_OBJECT
public:
    // `showError` shows a failed action's text (a snack bar in the shell).
    UpdateBanner(Desk& hub, BrowserOpener& opener, std::function<void(const QString&)> showError,
                 QWidget* parent = nullptr);

    // The banner row shown now; none when the banner takes no space.
    Banner* banner() const { return m_banner; }

private:
    void refresh();

    Desk& m_hub;
    BrowserOpener& m_opener;
    std::function<void(const QString&)> m_showError;
    QVBoxLayout* m_column;
    QPointer<Banner> m_banner;
};

class UpdateRequiredCard : public QWidget {
    Q_OBJECT
public:
    UpdateRequiredCard(Desk& hub, BrowserOpener& opener, std::function<void(const QString&)> showError,
                       QWidget* parent = nullptr);

private:
    void refresh();

    Desk& m_hub;
    BrowserOpener& m_opener;
    std::function<void(const QString&)> m_showError;
    QVBoxLayout* m_column;
    QPointer<QWidget> m_content;
};

// The settings page's automatic-update switch ("auto-update-switch"), worded for this copy's
// installation; hidden when this copy cannot update itself.
class AutoUpdateSwitch : public QWidget {
    Q_OBJECT
public:
    explicit AutoUpdateSwitch(Desk& hub, QWidget* parent = nullptr);

private:
    void refresh();

    Desk& m_hub;
    QCheckBox* m_switch;
    QLabel* m_explanation;
};

} // namespace fv
