#pragma once
// What the files code asks of the screens: files to send (several at once), a place to save a
// received file, and whether a save may replace an existing file. The screens implement them
// with non-modal dialogs; tests answer them from a script.
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

namespace fv::files {

class FilePicker {
public:
    virtual ~FilePicker() = default;
    // The chosen files' paths; empty when the user chose none.
    virtual QCoro::Task<QStringList> pickFiles() = 0;
};

class SavePanel {
public:
    virtual ~SavePanel() = default;
    // The path the user chose for `suggestedName`; none when cancelled. The panel itself does
    // not ask about replacing: the caller does.
    virtual QCoro::Task<std::optional<QString>> chooseSaveLocation(QString suggestedName) = 0;
};

class ReplaceQuestion {
public:
    virtual ~ReplaceQuestion() = default;
    // "Replace {name}?" with "Keep both" (false) and "Replace" (true); false when the window
    // that would ask is gone.
    virtual QCoro::Task<bool> confirmReplace(QString path) = 0;
};

} // namespace fv::files
