#pragma once
// The desk-ID field: keeps at most nine digits, shown in groups of three ("123 456 789"),
// with the caret after the same digit it followed before the edit. A backspace over a group
// space deletes the digit before it instead.
#include <QLineEdit>
#include <QString>

namespace fv {

// The digits with a space before every third one: "1234567" gives "123 456 7".
QString formatDeskIdGroups(const QString& digits);

struct FieldEdit {
    QString text;
    int caret = 0;
    bool operator==(const FieldEdit&) const = default;
};

// The field's value after an edit turned `oldText` into `newText` with the caret at `caret`
// (a negative caret means the end of the text).
FieldEdit formatDeskIdEdit(const QString& oldText, const QString& newText, int caret);

class DeskIdField : public QLineEdit {
    Q_OBJECT
public:
    explicit DeskIdField(QWidget* parent = nullptr);
    // Sets the text as given (for example a desk ID formed elsewhere) without reformatting it.
    void setFieldText(const QString& text);

Q_SIGNALS:
    // The user changed the text; `text` is the formatted result.
    void deskIdEdited(const QString& text);

private:
    void onEdited(const QString& text);
    QString m_last;
};

} // namespace fv
