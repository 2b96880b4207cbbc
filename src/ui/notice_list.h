#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class ElidingLabel;

// The panel's notices: one line of small print each, in a fixed order, shown only while it has a
// text. The list keeps the room of all its lines whether they show or not, so nothing above it
// moves when one appears. A text too long for its line ends in "…" and shows whole as the tooltip.
class NoticeList : public QWidget {
    Q_OBJECT

public:
    explicit NoticeList(QWidget* parent = nullptr);

    // Adds a line below the others; objectName names it for finding it.
    void addLine(const QString& objectName, const QColor& colour);
    // Shows text on the named line, or hides the line when text is empty.
    void setText(const QString& objectName, const QString& text);
    // The same, in colour: a line whose meaning changes with its text (a warning or an error).
    void setText(const QString& objectName, const QString& text, const QColor& colour);

private:
    void keepRoom();

    QList<ElidingLabel*> m_lines;
};
