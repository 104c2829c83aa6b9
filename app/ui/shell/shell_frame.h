#pragma once
// The main window's frame: the app bar with the brand and the link status, the navigation
// between the four pages (a side rail on wide windows, a bottom bar on narrow ones), the column
// of banners above the page, the shown client's notice banner and the page itself. The sign-in
// screen takes the place of all of it while the desk must sign in first.
#include <QWidget>
#include <array>

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace fv {

class DeskShell;
class NoticeLabel;
class SessionBannerSlot;
class ReturnToSessionBar;
class SessionTabs;
class TabStatusPage;

class ShellFrame : public QWidget {
    Q_OBJECT
public:
    ShellFrame(DeskShell& shell, QWidget* parent);

    // Forms every part again from the hub and the shown client.
    void refresh();
    bool wide() const;
    // The widget of a page, made on first use.
    QWidget* page(int index);
    // The column where the announcement, update and missed-request banners go.
    QVBoxLayout* noticeBanners() const { return m_noticeBannersLayout; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* makeAppBar(QWidget* parent, bool withStatus);
    QWidget* makeNavigation(QWidget* parent, bool rail);
    void refreshNavigation();
    void refreshStatus();
    void placeLayout();
    void placeSession();

    DeskShell& m_shell;
    QStackedWidget* m_screens;
    QWidget* m_normal;
    QWidget* m_signIn;
    QLabel* m_statusDot = nullptr;
    QLabel* m_statusText = nullptr;
    QString m_statusFull;
    QWidget* m_rail;
    QWidget* m_bottomArea;
    QWidget* m_navBar;
    std::array<QToolButton*, 4> m_railButtons{};
    std::array<QToolButton*, 4> m_barButtons{};
    QWidget* m_noticeBannersColumn;
    QVBoxLayout* m_noticeBannersLayout;
    QWidget* m_noticeBanner;
    NoticeLabel* m_noticeText;
    QPushButton* m_noticeDismiss;
    QStackedWidget* m_pages;
    std::array<QWidget*, 4> m_pageWidgets{};
    SessionBannerSlot* m_sessionBanner = nullptr;
    // Session tabs: the strip above the page, the line back to a running session, and the
    // status page of a shown tab without a live session.
    SessionTabs* m_tabStrip;
    ReturnToSessionBar* m_returnBar;
    TabStatusPage* m_tabStatus;
};

} // namespace fv
