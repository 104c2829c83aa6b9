#pragma once
// Test doubles of the file places and the file dialogs: folders the test chooses, a free-space
// figure it sets, the marks it can read back, and answers it scripts.
#include "platform/file_places.h"
#include "session/files/file_panels.h"

#include <QStringList>
#include <deque>

namespace fv {

class MemoryFilePlaces : public FilePlaces {
public:
    std::optional<QString> downloads;
    QString staging;
    std::optional<qint64> freeBytes = qint64(1) << 40;
    QStringList marked;
    QStringList freeSpaceAsked;

    std::optional<QString> downloadsDirectory() override { return downloads; }
    QString stagingDirectory() override { return staging; }
    std::optional<qint64> freeBytesOf(const QString& path) override
    {
        freeSpaceAsked << path;
        return freeBytes;
    }
    bool markDownloaded(const QString& path) override
    {
        marked << path;
        return true;
    }
};

// Answers each question with the next scripted answer (none, "Keep both" when the script ran out).
class ScriptedFileDialogs : public files::FilePicker, public files::SavePanel, public files::ReplaceQuestion {
public:
    std::deque<QStringList> picks;
    std::deque<std::optional<QString>> saveAnswers;
    std::deque<bool> replaceAnswers;
    QStringList replaceAsked;

    QCoro::Task<QStringList> pickFiles() override
    {
        QStringList files;
        if (!picks.empty()) {
            files = picks.front();
            picks.pop_front();
        }
        co_return files;
    }
    QCoro::Task<std::optional<QString>> chooseSaveLocation(QString) override
    {
        std::optional<QString> answer;
        if (!saveAnswers.empty()) {
            answer = saveAnswers.front();
            saveAnswers.pop_front();
        }
        co_return answer;
    }
    QCoro::Task<bool> confirmReplace(QString path) override
    {
        replaceAsked << path;
        bool answer = false;
        if (!replaceAnswers.empty()) {
            answer = replaceAnswers.front();
            replaceAnswers.pop_front();
        }
        co_return answer;
    }
};

} // namespace fv
