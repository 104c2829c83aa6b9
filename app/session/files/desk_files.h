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
    DeskFiles(std::shared_ptr<FilePlaces> places, std::function<void(const QString&)> localNotify,
              QObject* parent = nullptr);

    FilePlaces& places() { return *m_places; }
    const std::shared_ptr<FilePlaces>& sharedPlaces() const { return m_places; }
    void setPlaces(std::shared_ptr<FilePlaces> places) { m_places = std::move(places); }

    // The screens' dialogs; none while no window can show them (picking then finds no files,
    // the save panel counts as cancelled and the replace question as "Keep both").
    void setDialogs(FilePicker* picker, SavePanel* panel, ReplaceQuestion* question);
    FilePicker* picker() const { return m_picker; }
    // The save panel as the files part uses it: the screens' panel, counted while it is open;
    // none while the screens have none.
    SavePanel* savePanel() { return m_panel ? &m_countedPanel : nullptr; }
    // A save panel for a received file is open.
    bool savingFile() const { return *m_openSavePanels > 0; }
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
    // A save panel opened or closed.
    void savingFileChanged();

private:
    // Forwards to the screens' panel and counts it as open until it answers; the count and this
    // object may go before the panel answers, so its wait keeps only what outlives them.
    class CountedPanel : public SavePanel {
    public:
        explicit CountedPanel(DeskFiles& owner) : m_owner(owner) {}
        QCoro::Task<std::optional<QString>> chooseSaveLocation(QString suggestedName) override;

    private:
        DeskFiles& m_owner;
    };

    std::shared_ptr<FilePlaces> m_places;
    std::function<void(const QString&)> m_localNotify;
    FilePicker* m_picker = nullptr;
    SavePanel* m_panel = nullptr;
    ReplaceQuestion* m_question = nullptr;
    CountedPanel m_countedPanel{*this};
    std::shared_ptr<int> m_openSavePanels = std::make_shared<int>(0);
    int m_savedCount = 0;
    qint64 m_fileSizeLimit = maxFileBytes;
};

} // namespace fv::files
