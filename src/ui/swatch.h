#pragma once

#include <QColor>
#include <QSize>
#include <QWidget>

// A fixed-size patch of one colour, square-cornered or round, with no border.
class Swatch : public QWidget {
    Q_OBJECT

public:
    enum class Shape { Rectangle, Circle };

    Swatch(QSize size, Shape shape, const QColor& colour, QWidget* parent = nullptr);

    QColor colour() const { return m_colour; }
    void setColour(const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Shape m_shape;
    QColor m_colour;
};
