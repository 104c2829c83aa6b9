/*
 * Lays out a cancel and a confirm button behind a stretch and ties each click to a result of the
 * dialog, which the caller gets from QDialog as usual.
 */
#include "ui/controls/answer_row.h"

#include <QBoxLayout>
#include <QDialog>
#include <QPushButton>

namespace fv {

AnswerButtons addAnswerRow(QDialog* dialog, QBoxLayout* layout, const QString& cancelText, const QString& confirmText,
                           const QString& cancelKey, const QString& confirmKey)
{
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = new QPushButton(cancelText, dialog);
    cancel->setObjectName(cancelKey);
    // Push buttons inside a QDialog are auto-default unless this is turned off, and Enter could
    // then press one.
    cancel->setAutoDefault(false);
    auto* confirm = new QPushButton(confirmText, dialog);
    confirm->setObjectName(confirmKey);
    confirm->setProperty("kind", QStringLiteral("filled"));
    confirm->setAutoDefault(false);
    row->addWidget(cancel);
    row->addWidget(confirm);
    layout->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(QDialog::Rejected); });
    QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog] { dialog->done(QDialog::Accepted); });
    return {cancel, confirm};
}

} // namespace fv
