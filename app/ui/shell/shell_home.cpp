// The shell as the home page sees it: the connect card kept across rebuilds, the pages, the
// runner of user actions and the snack bars.
#include "ui/home/home_shell.h"
#include "ui/shell/desk_shell.h"
#include "ui/shell/snack_bar.h"
#include "ui/tabs/shell_tabs.h"

namespace fv {

namespace {
class ShellHome : public HomeShell {
public:
    explicit ShellHome(DeskShell& shell) : m_shell(shell) {}
    ConnectCard& connectCard() override { return m_shell.connectCard(); }
    ShellPage page() const override { return ShellPage(m_shell.page()); }
    void selectPage(ShellPage page) override { m_shell.selectPage(int(page)); }
    QCoro::Task<void> run(std::function<QCoro::Task<void>()> action) override { return m_shell.run(std::move(action)); }
    void snack(const QString& text, int durationMs) override
    {
        m_shell.showNotice(SnackSpec{.text = text, .durationMs = durationMs});
    }
    // The prompts of the person's own request may take the keyboard focus again.
    void requestStarting() override
    {
        m_shell.tabs().clearAutoShown();
        Q_EMIT m_shell.requestStarting();
    }

private:
    DeskShell& m_shell;
};
} // namespace

std::unique_ptr<HomeShell> shellHomeShell(DeskShell& shell)
{
    return std::make_unique<ShellHome>(shell);
}

} // namespace fv
