/*
 * Keeps a fixed set of named notices and shows the first that has a text as a one-line headline,
 * with "+N more" beside it when others have one too. Each notice also has a label of its own in
 * the popup m_all, which a click on the line opens or closes. Lines are added once with addLine;
 * setText then updates the notice and its label, and refresh derives headline, button, tooltip and
 * popup size from m_notices.
 */
#include "ui/notice_list.h"

#include "ui/eliding_label.h"
#include "ui/panel_style.h"
#include "ui/panel_text.h"
#include "ui/shown_tool_tip.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

NoticeList::NoticeList(QWidget* parent)
    : QWidget(parent), m_headline(new ElidingLabel), m_more(new QToolButton),
      m_all(new QFrame(this, Qt::Popup)) {
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    m_headline->setObjectName(u"noticeHeadline"_s);
    m_headline->setFont(panel_style::captionFont());
    m_headline->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    line->addWidget(m_headline, 1);
    m_more->setObjectName(u"noticeMore"_s);
    m_more->setFont(panel_style::captionFont());
    m_more->setAutoRaise(true);
    m_more->setToolTip(u"Show every notice"_s);
    connect(m_more, &QToolButton::clicked, this, [this] { showsAll() ? hideAll() : showAll(); });
    line->addWidget(m_more);
    m_more->hide();
    setCursor(Qt::PointingHandCursor);
    // One line of the caption font, whatever shows.
    setFixedHeight(std::max(m_headline->minimumSizeHint().height(), m_more->sizeHint().height()));

    m_all->setObjectName(u"allNotices"_s);
    m_all->setFrameShape(QFrame::StyledPanel);
    auto* column = new QVBoxLayout(m_all);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(4);
}

// The order of the calls is the order of precedence: refresh takes the headline from the earliest
// line with a text. A new line starts empty and hidden. Names should differ, as find returns the
// first match.
void NoticeList::addLine(const QString& objectName, const QColor& colour) {
    auto* whole = new QLabel(m_all);
    whole->setObjectName(objectName);
    whole->setFont(panel_style::captionFont());
    whole->setWordWrap(true);
    whole->setTextFormat(Qt::PlainText);
    panel_style::setTextColour(whole, colour);
    whole->hide();
    static_cast<QVBoxLayout*>(m_all->layout())->addWidget(whole);
    m_notices.append({objectName, QString(), colour, whole});
}

void NoticeList::setText(const QString& objectName, const QString& text) {
    Notice* notice = find(objectName);
    // An unknown name is ignored, and an unchanged text costs no new layout.
    if (!notice || notice->text == text)
        return;
    notice->text = text;
    notice->whole->setText(text);
    notice->whole->setVisible(!text.isEmpty());
    refresh();
}

void NoticeList::setText(const QString& objectName, const QString& text, const QColor& colour) {
    Notice* notice = find(objectName);
    // The colour is handled apart from the text, because the other setText returns early when the
    // text is the same and would leave the headline in the old colour.
    if (notice && notice->colour != colour) {
        notice->colour = colour;
        panel_style::setTextColour(notice->whole, colour);
        refresh(); // the headline may show it
    }
    setText(objectName, text);
}

QString NoticeList::text(const QString& objectName) const {
    const Notice* notice = find(objectName);
    return notice ? notice->text : QString();
}

QStringList NoticeList::shownTexts() const {
    QStringList shown;
    for (const Notice& notice : m_notices) {
        if (!notice.text.isEmpty())
            shown.append(notice.text);
    }
    return shown;
}

QString NoticeList::headline() const {
    return m_headline->text();
}

QString NoticeList::moreText() const {
    // isHidden() tells whether the button itself was hidden; isVisible() would also be false while
    // the window is not on screen.
    return m_more->isHidden() ? QString() : m_more->text();
}

void NoticeList::showAll() {
    if (shownTexts().isEmpty())
        return;
    // The width is fixed first, since the height of the wrapped labels, which adjustSize works
    // out, depends on it.
    m_all->setFixedWidth(width());
    m_all->adjustSize();
    // Below the line, or above it where the screen ends first (the panel fills a laptop's).
    QPoint at = mapToGlobal(QPoint(0, height()));
    // With the line's lower edge at 1000, a popup 120 high and a screen ending at 1040, 1120 is
    // too far down, so the popup ends at the line's upper edge instead.
    if (const QScreen* here = screen();
        here && at.y() + m_all->height() > here->availableGeometry().bottom())
        at = mapToGlobal(QPoint(0, -m_all->height()));
    m_all->move(at);
    m_all->show();
}

void NoticeList::hideAll() {
    m_all->hide();
}

bool NoticeList::showsAll() const {
    return m_all->isVisible();
}

void NoticeList::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        showsAll() ? hideAll() : showAll();
    QWidget::mousePressEvent(event);
}

void NoticeList::refresh() {
    // Points into m_notices, which stays unchanged while this runs.
    const Notice* first = nullptr;
    QStringList all;
    for (const Notice& notice : std::as_const(m_notices)) {
        if (notice.text.isEmpty())
            continue;
        if (!first)
            first = &notice;
        all.append(notice.text);
    }
    m_headline->setText(first ? first->text : QString());
    if (first)
        panel_style::setTextColour(m_headline, first->colour);
    // Three notices give "+2 more". With none the text would read "+-1 more", but the next line
    // hides the button then.
    m_more->setText(u"+%1 more"_s.arg(all.size() - 1));
    m_more->setVisible(all.size() > 1);
    // Every notice at a glance when the pointer rests on the line, as it is now.
    shown_tool_tip::set(this,
                        panel_text::plainToolTip(all.size() > 1 ? all.join(u'\n') : QString()));
    // An open popup closes with its last notice; otherwise it is fitted again, as lines may have
    // appeared, gone or changed in length.
    if (all.isEmpty())
        hideAll();
    else if (showsAll())
        m_all->adjustSize();
}

// The pointer leads into the list itself, so callers can change the notice through it; it holds
// only until addLine appends another.
NoticeList::Notice* NoticeList::find(const QString& objectName) {
    for (Notice& notice : m_notices) {
        if (notice.name == objectName)
            return &notice;
    }
    return nullptr;
}

const NoticeList::Notice* NoticeList::find(const QString& objectName) const {
    for (const Notice& notice : m_notices) {
        if (notice.name == objectName)
            return &notice;
    }
    return nullptr;
}
