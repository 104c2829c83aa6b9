#include "ui/root_view.h"

#include <QLabel>
#include <QVBoxLayout>

namespace fv {

FaroliventApp::FaroliventApp(bool background, QWidget* parent) : QWidget(parent), m_background(background)
{
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Farolivent"), this);
    title->setAlignment(Qt::AlignCenter);
    QFont font = title->font();
    font.setPointSize(font.pointSize() * 2);
    title->setFont(font);
    layout->addWidget(title);
}

} // namespace fv
