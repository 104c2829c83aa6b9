#pragma once
// The frame every page sits in: a vertically scrolling column, padded 28 on every side and at
// most 1080 wide, with the page's title and subtitle above its content; and the card
// ("panel") that pages put their parts in.
#include <QScrollArea>

class QLabel;
class QVBoxLayout;

namespace fv {

class PageFrame : public QScrollArea {
    Q_OBJECT
public:
    // `title` and `subtitle` are English; they are shown translated.
    PageFrame(QString title, QString subtitle, QWidget* parent = nullptr);
    // The column below the title and subtitle; children go here.
    QVBoxLayout* body() const { return m_body; }
    // Forms the translated title and subtitle again.
    void retranslate();
    // A card filling the width around `child`, padded 24, with 20 px below it.
    static QWidget* panel(QWidget* child, QWidget* parent = nullptr);

private:
    QString m_title;
    QString m_subtitle;
    QLabel* m_titleLabel;
    QLabel* m_subtitleLabel;
    QVBoxLayout* m_body;
};

} // namespace fv
