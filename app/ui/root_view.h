#pragma once
// The root view: picks the light or dark palette and hosts the desk shell, and builds it all
// again whenever the settings or the system's appearance change, so that every text formed
// with the language or the time zone is formed anew.
#include "link/app_settings.h"
#include "platform/appearance.h"

#include <QPointer>
#include <QWidget>

namespace fv {

// Light when the theme is light, or system while the system appears light. With no word from
// the system, the toolkit's own palette decides.
bool chooseLightPalette(AppTheme theme, std::optional<Brightness> system, bool toolkitPaletteLight);

class FaroliventApp : public QWidget {
    Q_OBJECT
public:
    FaroliventApp(bool background, AppSettings& settings, SystemAppearance& appearance, QWidget* parent = nullptr);
    ~FaroliventApp() override;

    bool background() const { return m_background; }
    bool lightPalette() const { return m_light; }
    int builds() const { return m_builds; }

private:
    void changed();
    void build();

    bool m_background;
    AppSettings& m_settings;
    QPointer<SystemAppearance> m_appearance;
    QPointer<QWidget> m_content;
    bool m_light = false;
    int m_builds = 0;
};

} // namespace fv
