/*
 * Keeps the desk's side of file transfer and signals when it changes. The dialogs are borrowed
 * pointers that may be null. Code asking for a save location goes through a wrapper that raises a
 * shared count while the panel is open and signals both the rise and the fall.
 */
#include "session/files/desk_files.h"

#include "session/files/incoming_file.h"

#include <QPointer>

namespace fv::files {

DeskFiles::DeskFiles(std::shared_ptr<FilePlaces> places, std::function<void(const QString&)> localNotify,
                     QObject* parent)
    : QObject(parent), m_places(std::move(places)), m_localNotify(std::move(localNotify))
{
}

void DeskFiles::setDialogs(FilePicker* picker, SavePanel* panel, ReplaceQuestion* question)
{
    m_picker = picker;
    m_panel = panel;
    m_question = question;
}

QCoro::Task<std::optional<QString>> DeskFiles::CountedPanel::chooseSaveLocation(QString suggestedName)
{
    SavePanel* panel = m_owner.m_panel;
    if (!panel)
        return [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }(suggestedName);
    // The lambda captures nothing: its arguments are copied into the coroutine's frame, so the
    // count stays valid if this object goes during the wait.
    return [](SavePanel* inner, QString name, std::shared_ptr<int> open,
              QPointer<DeskFiles> owner) -> QCoro::Task<std::optional<QString>> {
        ++*open;
        if (owner)
            Q_EMIT owner->savingFileChanged();
        std::optional<QString> chosen;
        std::exception_ptr failure;
        try {
            auto choosing = inner->chooseSaveLocation(std::move(name));
            chosen = co_await std::move(choosing);
        } catch (...) {
            // The failure is held and rethrown below, so the count also falls after an error.
            failure = std::current_exception();
        }
        --*open;
        if (owner)
            Q_EMIT owner->savingFileChanged();
        if (failure)
            std::rethrow_exception(failure);
        co_return chosen;
    }(panel, std::move(suggestedName), m_owner.m_openSavePanels, QPointer<DeskFiles>(&m_owner));
}

void DeskFiles::countSaved()
{
    ++m_savedCount;
    Q_EMIT changed();
}

void DeskFiles::localNotify(const QString& text)
{
    // Without a callback the text is dropped, but changed() is still sent.
    if (m_localNotify)
        m_localNotify(text);
    Q_EMIT changed();
}

int DeskFiles::removeLeftovers()
{
    return removeLeftTemporaries(*m_places);
}

} // namespace fv::files
