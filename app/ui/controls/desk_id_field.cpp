/*
 * Every user edit is reduced to its digits, regrouped and written back, with the caret carried
 * across as a count of digits because the spaces may shift. The previous text is remembered only
 * to recognise an edit that removed nothing but a space.
 */
#include "ui/controls/desk_id_field.h"

#include "text/desk_ids.h"

namespace fv {

namespace {

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

QString digitsOf(const QString& text)
{
    QString out;
    for (QChar c : text)
        if (isDigit(c))
            out += c;
    return out;
}

} // namespace

QString formatDeskIdGroups(const QString& digits)
{
    return groupedDeskId(digits);
}

FieldEdit formatDeskIdEdit(const QString& oldText, const QString& newText, int caret)
{
    QString text = newText;
    caret = caret < 0 ? int(text.size()) : std::clamp(caret, 0, int(text.size()));

    // Only a group space went: take the digit before the caret with it.
    if (text.size() < oldText.size() && digitsOf(text) == digitsOf(oldText)) {
        // Backspace after the space in "123 456" leaves "123456" with the caret at 3; the 3 is
        // removed here, and the result is "124 56" with the caret at 2.
        for (int i = caret - 1; i >= 0; --i) {
            if (isDigit(text.at(i))) {
                text.remove(i, 1);
                caret = i;
                break;
            }
        }
    }

    QString kept;
    int beforeCaret = 0;
    // Digits past the ninth fall off the end, so a 0 typed in front of "123 456 789" pushes out
    // the 9.
    for (int i = 0; i < text.size() && kept.size() < 9; ++i) {
        if (!isDigit(text.at(i)))
            continue;
        kept += text.at(i);
        if (i < caret)
            ++beforeCaret;
    }

    const QString result = formatDeskIdGroups(kept);
    int position = 0;
    // Stops right behind the last counted digit: four digits before the caret in "123 4" give
    // position 5, three give 3, ahead of the space.
    for (int counted = 0; counted < beforeCaret && position < result.size(); ++position)
        if (isDigit(result.at(position)))
            ++counted;
    return {result, position};
}

DeskIdField::DeskIdField(QWidget* parent) : QLineEdit(parent)
{
    setInputMethodHints(Qt::ImhDigitsOnly);
    connect(this, &QLineEdit::textEdited, this, &DeskIdField::onEdited);
}

void DeskIdField::setFieldText(const QString& text)
{
    // The next edit is compared with this text, so it must be recorded here too; setText does not
    // emit textEdited.
    m_last = text;
    setText(text);
}

void DeskIdField::onEdited(const QString& text)
{
    const FieldEdit edit = formatDeskIdEdit(m_last, text, cursorPosition());
    m_last = edit.text;
    if (edit.text != text)
        setText(edit.text);
    setCursorPosition(edit.caret);
    Q_EMIT deskIdEdited(edit.text);
}

} // namespace fv
