#include "session/files/desk_files.h"

#include "session/files/incoming_file.h"

namespace fv::files {

DeskFiles::DeskFiles(std::shared_ptr<FilePlaces> places, std::function<void(const QString&)> localNotify, QObject* parent)
    : QObject(parent), m_places(std::move(places)), m_localNotify(std::move(localNotify))
{
}

void DeskFiles::setDialogs(FilePicker* picker, SavePanel* panel, ReplaceQuestion* question)
{
    m_picker = picker;
    m_panel = panel;
    m_question = question;
}

void DeskFiles::countSaved()
{
    ++m_savedCount;
    Q_EMIT changed();
}

void DeskFiles::localNotify(const QString& text)
{
    if (m_localNotify)
        m_localNotify(text);
    Q_EMIT changed();
}

int DeskFiles::removeLeftovers()
{
    return removeLeftTemporaries(*m_places);
}

} // namespace fv::files
