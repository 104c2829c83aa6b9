#pragma once
// The transient notices of a desk that the shell turns into bar notices and snack bars: the
// last session notice (`notify`; the same text again within 3 s is dropped) and the last local
// note (`localNotify`). Each has a counter that grows with every notice, so that a reader tells
// a new notice from one it has already shown, even when the text is the same.
#include <QString>
#include <QtGlobal>
#include <optional>

namespace fv {

class DeskNotices {
public:
    // The same session notice within this many ms of the last one is dropped.
    static constexpr qint64 repeatWindowMs = 3000;

    // Counts a session notice at `nowMs`; returns false when it repeats the last one too soon.
    bool notify(const QString& text, qint64 nowMs);
    void localNotify(const QString& text);

    const QString& lastNotified() const { return m_lastNotified; }
    int notifyCount() const { return m_notifyCount; }
    const QString& localNote() const { return m_localNote; }
    int localNoteCount() const { return m_localNoteCount; }

private:
    QString m_lastNotified;
    int m_notifyCount = 0;
    std::optional<qint64> m_lastNotifiedAt;
    QString m_localNote;
    int m_localNoteCount = 0;
};

} // namespace fv
