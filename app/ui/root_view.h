#pragma once
// The root view: hosts the desk shell in the main window.
#include <QWidget>

namespace fv {

class FaroliventApp : public QWidget {
    Q_OBJECT
public:
    explicit FaroliventApp(bool background, QWidget* parent = nullptr);
    bool background() const { return m_background; }

private:
    bool m_background;
};

} // namespace fv
