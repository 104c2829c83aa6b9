/*
 * Lists the sources as rows of preview and label, and keeps the id of the clicked row as the
 * answer. The constructor fills a cache with the thumbnails that came with the sources, draws the
 * rows from it and then starts a detached coroutine that loads the ones still empty. Both the
 * constructor and the coroutine draw through showPreview(), which reads the cache and not the
 * source, so new bytes have to be stored before it is called. done() sets the flag that makes the
 * coroutine stop after its current wait.
 */
#include "ui/session/screen_picker.h"

#include "text/i18n.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "ui/controls/arrival_guard.h"
#include "ui/controls/plain_text.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace fv {

namespace {
// Large enough to tell two screens apart by what they show.
constexpr int previewWidth = 240;
constexpr int previewHeight = 135;
constexpr int contentWidth = 480;
constexpr int screenMargin = 48;
} // namespace

// The clock is kept by reference, and the coroutine started at the end can still be sleeping on it
// when the dialog is gone, so the clock must outlive both.
ScreenPickerDialog::ScreenPickerDialog(std::vector<ShareSource> sources, ThumbnailLoader loader, qint64 refreshMs,
                                       Clock& clock, QWidget* parent)
    : QDialog(parent), m_sources(std::move(sources)), m_loader(std::move(loader)), m_refreshMs(refreshMs),
      m_clock(clock)
{
    setObjectName(QStringLiteral("screen-picker"));
    setWindowTitle(trText(QStringLiteral("Choose what to share")));
    // Filled before the rows are built, because showPreview() takes the bytes from here. A source
    // without a thumbnail gets an empty entry, which missing() reads as still to be loaded.
    for (const ShareSource& source : m_sources)
        m_thumbnails.insert(source.id, source.thumbnail);

    auto* outer = new QVBoxLayout(this);
    auto* title = plainLabel(this, trText(QStringLiteral("Choose what to share")));
    title->setTextFormat(Qt::PlainText);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setBold(true);
    title->setFont(titleFont);
    outer->addWidget(title);

    m_guard = new ArrivalGuard(this, clock);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("screen-picker-sources"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    if (m_sources.empty()) {
        auto* none = plainLabel(
            content, trText(QStringLiteral("No capturable displays. Check system screen recording permissions.")));
        none->setObjectName(QStringLiteral("screen-picker-empty"));
        none->setWordWrap(true);
        column->addWidget(none);
    }
    for (const ShareSource& source : m_sources) {
        auto* row = new QPushButton(content);
        row->setObjectName(QStringLiteral("source-") + source.id);
        row->setFlat(true);
        // A card to pick, outlined like the other choices: the filled look is for actions.
        row->setProperty("kind", QStringLiteral("outlined"));
        // No row is the default one: Enter never picks a source.
        row->setAutoDefault(false);
        row->setAccessibleName(source.label);
        // A push button takes its size hint from its own text and icon, not from a layout put
        // inside it, so the height has to be set: 135 + 12 = 147 pixels.
        row->setMinimumHeight(previewHeight + 12);
        auto* line = new QHBoxLayout(row);
        auto* preview = plainLabel(row);
        preview->setObjectName(QStringLiteral("thumbnail-") + source.id);
        preview->setFixedSize(previewWidth, previewHeight);
        preview->setAlignment(Qt::AlignCenter);
        preview->setStyleSheet(QStringLiteral("background: black; border: 1px solid #808080; border-radius: 4px;"));
        // Picture and text let the mouse through, so a click on either lands on the row button.
        preview->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* label = plainLabel(row, source.label);
        label->setWordWrap(true);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->addWidget(preview);
        line->addWidget(label, 1);
        column->addWidget(row);
        // Must come before showPreview(), which finds the label by id and draws nothing when it is
        // not registered.
        m_previews.insert(source.id, preview);
        showPreview(source);
        m_guard->guard(row);
        const QString id = source.id;
        connect(row, &QPushButton::clicked, this, [this, id] {
            if (!m_guard->ready())
                return;
            // Set before accept(), because accept() runs done(), which keeps the choice only for
            // an accepted result.
            m_chosen = id;
            accept();
        });
    }
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    auto* buttons = new QDialogButtonBox(this);
    auto* cancel = buttons->addButton(trText(QStringLiteral("Cancel")), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("screen-picker-cancel"));
    // Without this, Enter could press Cancel while the focus is on the list.
    cancel->setAutoDefault(false);
    m_guard->guard(cancel); // a click meant for something else does not refuse what was accepted
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(buttons);
    // The focus starts on the list, not on a row: a choice is always made explicitly.
    scroll->setFocusPolicy(Qt::StrongFocus);
    setFocusProxy(scroll);
    scroll->setFocus();

    // Sizes follow the screen of the parent's window, or the dialog's own without a parent; with
    // no screen at all, 1024 x 768 is assumed.
    const QWidget* anchor = parentWidget() ? parentWidget()->window() : this;
    const QRect available = anchor->screen() ? anchor->screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    const QMargins margins = outer->contentsMargins();
    // With margins of 11 on each side and a 1024 pixel wide screen this is min(480 + 22, 1024 -
    // 48) = 502.
    const int width = std::min(contentWidth + margins.left() + margins.right(), available.width() - screenMargin);
    setFixedWidth(width);
    setMaximumHeight(available.height() - screenMargin);
    // The labels wrap, so the height depends on the width and is asked for at the width fixed
    // above. Longer lists are cut to the screen height less 48 and scroll.
    const int wanted = outer->hasHeightForWidth() ? outer->totalHeightForWidth(width) : sizeHint().height();
    resize(width, std::min(wanted, available.height() - screenMargin));

    // Comes last: a QCoro task runs at once up to its first suspension, so rows, labels and cache
    // must be in place.
    startDetached(refreshThumbnails());
}

ScreenPickerDialog::~ScreenPickerDialog() = default;

// Row clicks, Cancel, Escape and the window's close button all end here. The flag is set before
// the base call, so a thumbnail that arrives later is dropped even while the object still exists.
void ScreenPickerDialog::done(int result)
{
    m_closed = true;
    if (result != QDialog::Accepted)
        m_chosen.reset();
    QDialog::done(result);
}

// Only empty bytes count as missing, as does an id the cache does not know. Bytes that came but do
// not decode are not asked for again; that row keeps its icon.
bool ScreenPickerDialog::missing(const QString& id) const
{
    return m_thumbnails.value(id).isEmpty();
}

bool ScreenPickerDialog::showsThumbnail(const QString& id) const
{
    return m_imageShown.value(id, false);
}

void ScreenPickerDialog::showPreview(const ShareSource& source)
{
    QLabel* preview = m_previews.value(source.id);
    if (!preview)
        return;
    QPixmap image;
    const QByteArray bytes = m_thumbnails.value(source.id);
    if (!bytes.isEmpty() && image.loadFromData(bytes) && !image.isNull()) {
        // The picture is fitted into 238 x 133, which leaves one pixel for the border on each
        // side. A 1920 x 1080 thumbnail becomes 236 x 133.
        preview->setPixmap(
            image.scaled(previewWidth - 2, previewHeight - 2, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        m_imageShown[source.id] = true;
        return;
    }
    const QIcon icon = style()->standardIcon(source.screen ? QStyle::SP_ComputerIcon : QStyle::SP_TitleBarNormalButton);
    preview->setPixmap(icon.pixmap(48, 48));
    m_imageShown[source.id] = false;
}

// The dialog can be destroyed during any co_await, so loader, clock and period are copied to
// locals first, and gone() is asked after each wait before `self` is used again.
QCoro::Task<void> ScreenPickerDialog::refreshThumbnails()
{
    QPointer<ScreenPickerDialog> self(this);
    const ThumbnailLoader loader = m_loader;
    Clock* clock = &m_clock;
    const qint64 period = m_refreshMs;
    auto gone = [&self] { return !self || self->m_closed; };
    // The first pass starts without a wait. With a period of 2000 ms and a preview that never
    // loads, requests go out at about 0, 2000 and 4000 ms, plus the loading times, and then stop.
    for (int pass = 0; pass < refreshPasses; ++pass) {
        if (pass > 0) {
            if (gone())
                co_return;
            // Looked up before the sleep, so the coroutine ends at once when nothing is left to
            // load.
            bool anyMissing = false;
            for (const ShareSource& source : self->m_sources)
                anyMissing = anyMissing || self->missing(source.id);
            if (!anyMissing)
                co_return;
            auto wait = clock->sleep(period);
            co_await std::move(wait);
        }
        if (gone())
            co_return;
        // The ids are collected first, so that no loop over the dialog's own members is open
        // across a co_await.
        QStringList ids;
        for (const ShareSource& source : self->m_sources)
            if (self->missing(source.id))
                ids << source.id;
        if (ids.isEmpty())
            co_return;
        for (const QString& id : ids) {
            QByteArray bytes;
            // A failed load leaves the bytes empty: the id stays missing for the next pass, and
            // the other ids are still tried.
            try {
                auto load = loader(id);
                bytes = co_await std::move(load);
            } catch (...) {
            }
            if (gone())
                co_return;
            if (!bytes.isEmpty()) {
                self->m_thumbnails[id] = bytes;
                for (const ShareSource& source : self->m_sources)
                    if (source.id == id)
                        self->showPreview(source);
            }
        }
    }
}

} // namespace fv
