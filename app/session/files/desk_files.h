#pragma once
// What of file transfer belongs to the desk rather than to one session: where received files
// go (the file places), the dialogs the screens lend (picking files, the save panel, the replace
// question), how many files this desk saved into Downloads, and the notices of a save that
// finishes after its session has ended.
#include "platform/file_places.h"
#include "session/files/file_panels.h"
#include "session/files/file_texts.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

namespace fv::files {

class DeskFiles : public QObject {
    Q_OBJECT
public:
    // `localNotify` shows a notice that outlives the session it speaks of.
    DeskFiles(std::shared_ptr<FilePlaces> places, std::function<void(const QString&)> localNotify, QObject* parent = nullptr);

    FilePlaces& places() { return *m_places; }
    const std::shared_ptr<FilePlaces>& sharedPlaces() const { return m_places; }
    void setPlaces(std::shared_ptr<FilePlaces> places) { m_places = std::move(places); }

    // The screens' dialogs; none while no window can show them (picking then finds no files,
    // the save panel counts as cancelled and the replace question as "Keep both").
    void setDialogs(FilePicker* picker, SavePanel* panel, ReplaceQuestion* question);
    FilePicker* picker() const { return m_picker; }
    SavePanel* savePanel() const { return m_panel; }
    ReplaceQuestion* replaceQuestion() const { return m_question; }

    // The largest file sent or accepted: 100 MiB in the product; benchmarks lift it to measure
    // transfers far larger than any the product allows.
    qint64 fileSizeLimit() const { return m_fileSizeLimit; }
    void setFileSizeLimit(qint64 bytes) { m_fileSizeLimit = bytes; }

    // Files this desk saved into Downloads on its own; only grows.
    int savedCount() const { return m_savedCount; }
    void countSaved();

    void localNotify(const QString& text);

    // At start-up: removes the temporary files an earlier run left behind; how many.
    int removeLeftovers();

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<FilePlaces> m_places;
    std::function<void(const QString&)> m_localNotify;
    FilePicker* m_picker = nullptr;
    SavePanel* m_panel = nullptr;
    ReplaceQuestion* m_question = nullptr;
    int m_savedCount = 0;
    qint64 m_fileSizeLimit = maxFileBytes;
};

} // namespace fv::files
