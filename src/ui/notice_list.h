#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

class ElidingLabel;
class QFrame;
class QLabel;
class QToolButton;

// The panel's notices in one line, so that any number of them costs the panel one line of height:
// the first notice that has a text (in the fixed order the lines were added), in its colour, and
// "+N more" when more have one. The line's tooltip lists every notice as they are now; a click on
// the line (or on "+N more") opens them all, each in its colour and whole, in a list that floats
// below it until the next click. The line keeps its room whether it shows or not, so nothing above
// it moves.
class NoticeList : public QWidget {
    Q_OBJECT

public:
    explicit NoticeList(QWidget* parent = nullptr);

    // Adds a notice after the others; objectName names its label in the list of all notices.
    void addLine(const QString& objectName, const QColor& colour);
    // Shows text as the named notice, or clears it when text is empty.
    void setText(const QString& objectName, const QString& text);
    // The same, in colour: a notice whose meaning changes with its text (a warning or an error).
    void setText(const QString& objectName, const QString& text, const QColor& colour);

    // The named notice's text; empty while it has none.
    QString text(const QString& objectName) const;
    // Every notice that has a text, in order.
    QStringList shownTexts() const;
    // The one line: the first notice's text.
    QString headline() const;
    // "+N more" beside the headline; empty with one notice or none.
    QString moreText() const;
    // Opens the list of every notice below the line (what a click does); closes it again.
    void showAll();
    void hideAll();
    bool showsAll() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    struct Notice {
        QString name;
        QString text;
        QColor colour;
        QLabel* whole = nullptr; // in the list of all notices
    };
    void refresh();
    Notice* find(const QString& objectName);
    const Notice* find(const QString& objectName) const;

    QList<Notice> m_notices;
    ElidingLabel* m_headline;
    QToolButton* m_more;
    QFrame* m_all; // the list of every notice, a popup of its own
};
