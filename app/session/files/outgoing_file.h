#pragma once
// A picked file on its way out: opened once, checked against the size limit, hashed on a
// background worker, then read chunk by chunk from the open file; never held whole in memory.
#include "session/files/file_texts.h"

#include <QCoroTask>
#include <QString>
#include <memory>

namespace fv::files {

class OutgoingFile {
public:
    // Opens `path`. State errors: "Maximum file size is 100 MiB", or why it cannot be read
    // ("{name} no longer exists. Choose the file again." and the like).
    static std::shared_ptr<OutgoingFile> open(const QString& path, qint64 limit = maxFileBytes);
    ~OutgoingFile();

    const QString& name() const { return m_name; } // cleaned last part of the path
    qint64 size() const { return m_size; }
    int chunkCount() const { return int((m_size + chunkSize() - 1) / chunkSize()); }
    static qint64 chunkSize();

    // Lower-case hexadecimal SHA-256 of the whole file, read on a background worker.
    static QCoro::Task<QString> sha256(std::shared_ptr<OutgoingFile> file);
    // Chunk `index` (16384 bytes, the last one shorter). A state error when the file cannot be
    // read or has become shorter.
    QByteArray chunk(int index) const;

private:
    OutgoingFile(int fd, QString name, qint64 size) : m_fd(fd), m_name(std::move(name)), m_size(size) {}
    QString digest() const;

    int m_fd;
    QString m_name;
    qint64 m_size;
};

} // namespace fv::files
