#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

// A picture scaled to fit the box, its proportions kept, centred at the top; or, without one, a
// short text in its place ("No picture").
class PictureBox : public QWidget {
    Q_OBJECT

public:
    explicit PictureBox(QWidget* parent = nullptr);

    void setPicture(const QImage& picture);
    // No picture; text in its place.
    void setPlaceholder(const QString& text);

    bool hasPicture() const { return !m_picture.isNull(); }
    QString placeholder() const { return m_placeholder; }

    QSize sizeHint() const override { return {420, 280}; }
    QSize minimumSizeHint() const override { return {160, 100}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_picture;
    QString m_placeholder;
};
