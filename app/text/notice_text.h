#pragma once
// Texts from the service or the other desk before a notice, a status line or a system
// notification shows them: one line, no hidden controls, and a bounded length, so that a
// huge or hostile text can neither fake a layout nor cost the app its time and memory.
#include <QString>

namespace fv {

// The longest such text shown, in code points.
inline constexpr qsizetype noticeTextLimit = 300;

// `text` as a notice shows it: each run of white space (line breaks included) becomes one
// blank, hidden controls (see `isHiddenControl`) are removed, the ends are trimmed, and the
// result is cut to `limit` code points, the last one "…", never inside a surrogate pair. Reads
// no further into `text` than it needs, so a huge text costs no more than a short one.
QString noticeText(const QString& text, qsizetype limit = noticeTextLimit);

} // namespace fv
