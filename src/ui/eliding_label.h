#pragma once

#include <QLabel>

// A one-line label that fits any text into the width it is given: text that does not fit ends in
// "…" and the whole of it (up to a few hundred characters) shows as the tooltip, which follows the
// text while it is open. Both show the text as it is, never as markup. text() is always the whole
// text.
class ElidingLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidingLabel(QWidget* parent = nullptr);

    void setText(const QString& text);

    // One line of the font, whatever the text.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateToolTip();
};
