#include "ui/signal_board.h"

#include "capture/chart_set.h"
#include "core/console_line.h"
#include "settings/config.h"
#include "ui/board_place.h"
#include "ui/eliding_label.h"
#include "ui/signal_board_row.h"

#include <QCheckBox>
#include <QDateTime>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Rows the board opens tall enough for; more scroll.
constexpr int kRowsShown = 8;
// From the screen's edge, where it opens without a place of its own.
constexpr int kEdgeGap = 8;

} // namespace

SignalBoard::SignalBoard(ChartSet& charts, QWidget* parent)
    : QWidget(parent, Qt::Window), m_charts(charts), m_column(nullptr),
      m_onTop(new QCheckBox(u"Always on top"_s)) {
    setWindowTitle(u"SOVRA Signals"_s); // short: a title bar 260 points wide shows it whole
    // The panel's window decides when the program ends; this one neither ends it nor keeps it.
    setAttribute(Qt::WA_QuitOnClose, false);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(u"boardRows"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget;
    m_column = new QVBoxLayout(list);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_column->addStretch(1);
    scroll->setWidget(list);
    outer->addWidget(scroll, 1);
    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(6, 2, 6, 4);
    m_onTop->setObjectName(u"alwaysOnTop"_s);
    bottom->addWidget(m_onTop);
    bottom->addStretch(1);
    outer->addLayout(bottom);

    for (int i = 0; i < charts.count(); ++i)
        addRow(i);
    connect(&charts, &ChartSet::chartAdded, this, &SignalBoard::addRow);
    // Before the chart goes: its row follows it until then.
    connect(&charts, &ChartSet::chartRemoving, this, &SignalBoard::removeRow);

    m_tick.setSingleShot(true);
    connect(&m_tick, &QTimer::timeout, this, &SignalBoard::showRows);
    m_storeSoon.setSingleShot(true);
    m_storeSoon.setInterval(400);
    connect(&m_storeSoon, &QTimer::timeout, this, &SignalBoard::storePlace);

    const bool onTop = charts.config().signalBoardOnTop();
    m_onTop->setChecked(onTop);
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    connect(m_onTop, &QCheckBox::toggled, this, &SignalBoard::setOnTop);
    placeAsStored();
}

SignalBoard::~SignalBoard() {
    if (isVisible() || m_storeSoon.isActive())
        storePlace();
}

void SignalBoard::bringToFront() {
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

void SignalBoard::addRow(int index) {
    auto* row = new SignalBoardRow(m_charts.chart(index));
    // A row that shows a change of its chart may have a span to count from now.
    connect(row, &SignalBoardRow::shownAnew, this,
            [this] { scheduleTick(QDateTime::currentMSecsSinceEpoch()); });
    m_rows.insert(index, row);
    m_column->insertWidget(index, row);
    showRows();
}

void SignalBoard::removeRow(int index) {
    if (index < 0 || index >= m_rows.size())
        return;
    delete m_rows.takeAt(index);
    showRows();
}

void SignalBoard::showRows() {
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    // Every other row a shade darker, so that a row reads across the window's width.
    const QColor window = palette().color(QPalette::Window);
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        SignalBoardRow* row = m_rows[i];
        QPalette stripe = row->palette();
        stripe.setColor(QPalette::Window, i % 2 ? window.darker(106) : window);
        row->setPalette(stripe);
        row->setAutoFillBackground(i % 2 != 0);
        row->showAt(nowMs);
    }
    scheduleTick(nowMs);
}

void SignalBoard::scheduleTick(qint64 nowMs) {
    // At the next second of whichever span moves first, so a line shows each second as it comes;
    // nothing to do while no span moves or the board is not seen.
    qint64 next = -1;
    for (const SignalBoardRow* row : std::as_const(m_rows)) {
        const qint64 until = row->untilNextChange(nowMs);
        if (until >= 0)
            next = next < 0 ? until : std::min(next, until);
    }
    if (next >= 0 && isVisible())
        m_tick.start(int(next));
    else
        m_tick.stop();
}

void SignalBoard::setOnTop(bool onTop) {
    m_charts.config().setSignalBoardOnTop(onTop);
    const bool shown = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop); // hides the window, which is made anew
    if (shown)
        show();
}

void SignalBoard::placeAsStored() {
    const QString stored = m_charts.config().signalBoardGeometry();
    const std::optional<QRect> place = board_place::fromText(stored);
    if (!stored.isEmpty() && !place)
        consoleLine(u"The signal board's place in the settings (signal_board_geometry=%1) is not "
                    u"x,y,width,height; it opens at the screen's top right."_s.arg(stored));
    QList<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.append(screen->availableGeometry());
    if (place && board_place::isReachable(*place, screens)) {
        resize(place->size().expandedTo(minimumSizeHint()));
        move(place->topLeft());
        return;
    }
    // Tall enough for the first rows with their state lines and the box under them: a chart that
    // stops showing its word live takes no other's place. A long list scrolls.
    int rowsHeight = 0;
    for (qsizetype i = 0; i < std::min<qsizetype>(m_rows.size(), kRowsShown); ++i) {
        const SignalBoardRow* row = m_rows[i];
        rowsHeight += row->sizeHint().height() +
                      (row->stateLine()->isHidden() ? row->stateLine()->sizeHint().height() : 0);
    }
    const int boxHeight = m_onTop->sizeHint().height() + 6;
    resize(kDefaultWidth, rowsHeight + boxHeight + 4);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.right() + 1 - width() - kEdgeGap, area.top() + kEdgeGap);
    }
}

void SignalBoard::storePlace() {
    m_storeSoon.stop();
    if (isMaximized() || isMinimized() || isFullScreen())
        return;
    const QString text = board_place::text(QRect(pos(), size()));
    if (m_charts.config().signalBoardGeometry() != text)
        m_charts.config().setSignalBoardGeometry(text);
}

void SignalBoard::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (isVisible())
        m_storeSoon.start();
}

void SignalBoard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (isVisible())
        m_storeSoon.start();
}

void SignalBoard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    showRows();
}

void SignalBoard::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_tick.stop();
    storePlace();
}
