#pragma once
// SHA-256 over data that arrives in pieces, and over a whole file read piece by piece, so that
// an update artifact is hashed without ever being held in memory.
#include <QByteArrayView>
#include <QString>
#include <memory>

namespace fv {

class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void add(QByteArrayView chunk);
    // The digest of everything added, as 64 lower-case hexadecimal characters. The stream
    // takes nothing more after it.
    QString finish();

private:
    struct State;
    std::unique_ptr<State> d;
    bool m_finished = false;
};

// The lower-case hex SHA-256 of the file's whole content; throws FormatError when the file
// cannot be opened or read.
QString sha256OfFile(const QString& path);

} // namespace fv
