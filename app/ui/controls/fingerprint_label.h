#pragma once
// A device fingerprint shown for comparing by eye: groups of characters joined by "-". Where the
// whole fingerprint does not fit the label's width, it goes onto as few lines as needed with the
// same number of whole groups on each (the last may have fewer), each broken line ending in its
// "-"; it never breaks inside a group, as a wrapped label would once a run of groups is wider
// than the line. Plain and selectable; `fingerprint()` is the text without the line breaks.
#include <QLabel>

namespace fv {

class FingerprintLabel : public QLabel {
public:
    explicit FingerprintLabel(QWidget* parent = nullptr);

    void setFingerprint(const QString& fingerprint);
    QString fingerprint() const { return m_fingerprint; }
    // The lines the fingerprint takes in `width` pixels of text.
    QStringList linesFor(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fit();
    int textWidth(int width) const;
    int heightOf(const QStringList& lines) const;

    QString m_fingerprint;
};

} // namespace fv
