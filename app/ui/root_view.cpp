/*
 * Turns the theme setting, the system's brightness and the toolkit's palette into one
 * light-or-dark choice and applies it to the application. Signals from the settings and the
 * appearance both lead through changed() to build(). That picks the brightness, makes it the
 * theme's current palette, derives Qt's palette and style sheet from it and last has the shell
 * form its texts again.
 */
#include "ui/root_view.h"

#include "theme/palette.h"
#include "theme/theme.h"
#include "platform/async.h"

#include <QApplication>
#include <QMetaEnum>
#include <QStyle>
#include <QVBoxLayout>

namespace fv {

bool chooseLightPalette(AppTheme theme, std::optional<Brightness> system, bool toolkitPaletteLight)
{
    if (theme == AppTheme::light)
        return true;
    if (theme == AppTheme::system)
        return system ? *system == Brightness::light : toolkitPaletteLight;
    return false;
}

namespace {
bool toolkitPaletteIsLight()
{
    // The style's standard palette is asked, not the application's: build() overwrites the latter
    // and would then read back its own choice.
    const QColor window = QApplication::style()->standardPalette().color(QPalette::Window);
    // Lightness runs from 0 to 255, so 128 splits it in half.
    return window.lightness() >= 128;
}
} // namespace

QPalette widgetPalette()
{
    QPalette result = QApplication::style()->standardPalette();
    const QMetaEnum roles = QMetaEnum::fromType<QPalette::ColorRole>();
    for (const PaletteRole& entry : widgetPaletteRoles()) {
        bool ok = false;
        // Roles are matched by their QPalette enum name; a name this Qt does not know is skipped
        // and sets no colour.
        const int role = roles.keyToValue(entry.role, &ok);
        if (!ok)
            continue;
        const auto r = QPalette::ColorRole(role);
        result.setColor(QPalette::Active, r, QColor::fromRgba(entry.normal));
        result.setColor(QPalette::Inactive, r, QColor::fromRgba(entry.normal));
        result.setColor(QPalette::Disabled, r, QColor::fromRgba(entry.disabled));
    }
    return result;
}

FaroliventApp::FaroliventApp(bool background, AppSettings& settings, SystemAppearance& appearance,
                             DeskShellOptions options, QWidget* parent)
    : QWidget(parent), m_background(background), m_settings(settings), m_appearance(&appearance)
{
    setObjectName(QStringLiteral("farolivent-app"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&appearance, &SystemAppearance::changed, this, &FaroliventApp::changed);
    connect(&settings, &AppSettings::changed, this, &FaroliventApp::changed);
    if (!settings.loaded)
        startDetached(settings.load());
    // The palette is chosen before the shell forms its first texts and colours.
    build();
    m_shell = new DeskShell(background, settings, std::move(options), this);
    layout->addWidget(m_shell);
}

FaroliventApp::~FaroliventApp() = default;

void FaroliventApp::changed()
{
    build();
}

void FaroliventApp::build()
{
    // The appearance is held weakly: once it is destroyed, the system counts as silent and a
    // system theme follows the toolkit.
    m_light = chooseLightPalette(m_settings.theme, m_appearance ? m_appearance->brightness() : std::nullopt,
                                 toolkitPaletteIsLight());
    // Must come before widgetPalette(), which takes its colours from the current palette.
    fv::setPalette(m_light ? Brightness::light : Brightness::dark);
    const QPalette colors = widgetPalette();
    QApplication::setPalette(colors);
    qApp->setStyleSheet(appStyleSheet());
    QWidget::setPalette(colors);
    ++m_builds;
    // Every screen forms its texts again; the widgets stay, and with them focus and caret.
    if (m_shell)
        m_shell->rebuildNow();
}

} // namespace fv
