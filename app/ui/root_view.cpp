#include "ui/root_view.h"

#include "platform/async.h"

#include <QApplication>
#include <QLabel>
#include <QPalette>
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
    const QColor window = QApplication::style()->standardPalette().color(QPalette::Window);
    return window.lightness() >= 128;
}

QPalette paletteFor(bool light)
{
    QPalette p = QApplication::style()->standardPalette();
    if (light)
        return p;
    const QColor base(0x12, 0x14, 0x18), surface(0x1b, 0x1e, 0x24), text(0xe6, 0xe8, 0xec), accent(0x4c, 0x8d, 0xf6);
    p.setColor(QPalette::Window, surface);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, surface);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, surface);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, surface);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, text.darker(160));
    return p;
}
} // namespace

FaroliventApp::FaroliventApp(bool background, AppSettings& settings, SystemAppearance& appearance, QWidget* parent)
    : QWidget(parent), m_background(background), m_settings(settings), m_appearance(&appearance)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&appearance, &SystemAppearance::changed, this, &FaroliventApp::changed);
    connect(&settings, &AppSettings::changed, this, &FaroliventApp::changed);
    if (!settings.loaded)
        startDetached(settings.load());
    build();
}

FaroliventApp::~FaroliventApp() = default;

void FaroliventApp::changed() { build(); }

void FaroliventApp::build()
{
    m_light = chooseLightPalette(m_settings.theme, m_appearance ? m_appearance->brightness() : std::nullopt,
                                 toolkitPaletteIsLight());
    QApplication::setPalette(paletteFor(m_light));
    setPalette(paletteFor(m_light));

    // Every element is made anew, so every text depending on language or zone is formed again.
    if (m_content)
        delete m_content;
    auto* content = new QWidget(this);
    auto* layout = new QVBoxLayout(content);
    auto* title = new QLabel(QStringLiteral("Farolivent"), content);
    title->setObjectName(QStringLiteral("appTitle"));
    title->setAlignment(Qt::AlignCenter);
    QFont font = title->font();
    font.setPointSize(font.pointSize() * 2);
    title->setFont(font);
    layout->addWidget(title);
    static_cast<QVBoxLayout*>(this->layout())->addWidget(content);
    m_content = content;
    ++m_builds;
}

} // namespace fv
