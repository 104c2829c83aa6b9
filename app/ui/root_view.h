#pragma once
// The root view: picks the light or dark palette, applies it and the application's style sheet
// to the whole window, and hosts the desk shell. Whenever the settings or the system's
// appearance change it does so again and rebuilds the shell, so that every text formed with
// the language or the time zone is formed anew. The widgets stay, so focus and caret survive.
#include "desk/app_settings.h"
#include "platform/appearance.h"
#include "ui/shell/desk_shell.h"

#include <QPalette>
#include <QPointer>
#include <QWidget>

namespace fv {

// Light when the theme is light, or system while the system appears light. With no word from
// the system, the toolkit's own palette decides.
bool chooseLightPalette(AppTheme theme, std::optional<Brightness> system, bool toolkitPaletteLight);

// The widgets' palette of the current palette (light or dark, see theme/palette.h).
QPalette widgetPalette();

class FaroliventApp : public QWidget {
    Q_OBJECT
public:
    FaroliventApp(bool background, AppSettings& settings, SystemAppearance& appearance, DeskShellOptions options = {},
                  QWidget* parent = nullptr);
    ~FaroliventApp() override;

    bool background() const { return m_background; }
    bool lightPalette() const { return m_light; }
    int builds() const { return m_builds; }
    DeskShell& shell() { return *m_shell; }

private:
    void changed();
    void build();

    bool m_background;
    AppSettings& m_settings;
    QPointer<SystemAppearance> m_appearance;
    DeskShell* m_shell = nullptr;
    bool m_light = false;
    int m_builds = 0;
};

} // namespace fv
