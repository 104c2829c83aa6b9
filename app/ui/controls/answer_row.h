#pragma once
// The row of two answers at the foot of a question dialog: a plain button that rejects the
// dialog and a filled one that accepts it, both on the right. Neither is the default button, so
// Enter typed for something else never answers the question.
#include <QString>

class QBoxLayout;
class QDialog;
class QPushButton;

namespace fv {

struct AnswerButtons {
    QPushButton* cancel;
    QPushButton* confirm;
};

// Adds the row to `layout`; the buttons belong to `dialog` and are named `cancelKey` and
// `confirmKey`.
AnswerButtons addAnswerRow(QDialog* dialog, QBoxLayout* layout, const QString& cancelText, const QString& confirmText,
                           const QString& cancelKey, const QString& confirmKey);

} // namespace fv
