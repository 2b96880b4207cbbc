#include "ui/notice_list.h"

#include "ui/eliding_label.h"
#include "ui/panel_style.h"

#include <QVBoxLayout>

NoticeList::NoticeList(QWidget* parent) : QWidget(parent) {
    auto* lines = new QVBoxLayout(this);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(0); // each line has a little room of its own
    lines->addStretch(1);
}

void NoticeList::addLine(const QString& objectName, const QColor& colour) {
    auto* line = new ElidingLabel;
    line->setObjectName(objectName);
    line->setFont(panel_style::captionFont());
    line->setAlignment(Qt::AlignHCenter);
    panel_style::setTextColour(line, colour);
    line->hide();
    auto* lines = static_cast<QVBoxLayout*>(layout());
    lines->insertWidget(int(m_lines.size()), line);
    m_lines.append(line);
    keepRoom();
}

void NoticeList::setText(const QString& objectName, const QString& text) {
    for (ElidingLabel* line : std::as_const(m_lines)) {
        if (line->objectName() == objectName) {
            line->setText(text);
            line->setVisible(!text.isEmpty());
            return;
        }
    }
}

void NoticeList::setText(const QString& objectName, const QString& text, const QColor& colour) {
    for (ElidingLabel* line : std::as_const(m_lines)) {
        if (line->objectName() == objectName)
            panel_style::setTextColour(line, colour);
    }
    setText(objectName, text);
}

void NoticeList::keepRoom() {
    const int lines = int(m_lines.size());
    setFixedHeight(lines * m_lines.first()->minimumSizeHint().height() +
                   (lines - 1) * layout()->spacing());
}
