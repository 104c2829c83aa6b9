/*
 * Each user edit goes through a pure function that strips non-digits and settles the length, and
 * the field then writes the result back and emits it. The last accepted text and caret are kept so
 * that an edit to a full field can be undone.
 */
#include "ui/controls/code_field.h"

namespace fv {

namespace {
constexpr int codeDigits = 6;
}

FieldEdit formatCodeEdit(const QString& oldText, const QString& newText, int caret, int oldCaret)
{
    caret = std::clamp(caret < 0 ? int(newText.size()) : caret, 0, int(newText.size()));
    QString digits;
    int beforeCaret = 0;
    for (int i = 0; i < newText.size(); ++i) {
        const QChar c = newText.at(i);
        if (c < u'0' || c > u'9')
            continue;
        digits += c;
        if (i < caret)
            ++beforeCaret;
    }
    if (digits.size() > codeDigits) {
        // Typing a 7 into "123456" gives back the old text and caret; pasting "3456789" after "12"
        // falls through and becomes "123456" with the caret at 6.
        if (oldText.size() >= codeDigits)
            return {oldText, std::clamp(oldCaret, 0, int(oldText.size()))};
        digits.truncate(codeDigits);
    }
    return {digits, std::min(beforeCaret, int(digits.size()))};
}

CodeField::CodeField(QWidget* parent) : QLineEdit(parent)
{
    setInputMethodHints(Qt::ImhDigitsOnly);
    connect(this, &QLineEdit::textEdited, this, &CodeField::onEdited);
    // A caret move that arrives with text not yet accepted is ignored, so m_lastCaret still holds
    // the position from before that edit.
    connect(this, &QLineEdit::cursorPositionChanged, this, [this](int, int now) {
        if (text() == m_last)
            m_lastCaret = now;
    });
}

void CodeField::onEdited(const QString& text)
{
    const FieldEdit edit = formatCodeEdit(m_last, text, cursorPosition(), m_lastCaret);
    m_last = edit.text;
    if (edit.text != text)
        setText(edit.text);
    setCursorPosition(edit.caret);
    m_lastCaret = edit.caret;
    Q_EMIT codeEdited(edit.text);
}

} // namespace fv
