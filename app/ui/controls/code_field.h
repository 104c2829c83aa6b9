#pragma once
// The field of a six-digit authenticator code: digits only, at most six of them. A full field
// takes no more digits; a longer paste into a shorter value keeps its first digits.
#include "ui/controls/desk_id_field.h"

#include <QLineEdit>

namespace fv {

// The field's value after an edit turned `oldText` into `newText` with the caret at `caret`.
FieldEdit formatCodeEdit(const QString& oldText, const QString& newText, int caret, int oldCaret);

class CodeField : public QLineEdit {
    Q_OBJECT
public:
    explicit CodeField(QWidget* parent = nullptr);

Q_SIGNALS:
    void codeEdited(const QString& text);

private:
    void onEdited(const QString& text);
    QString m_last;
    int m_lastCaret = 0;
};

} // namespace fv
