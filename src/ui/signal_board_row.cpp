/*
 * Draws one chart's line on the signal board and tells the board when that line next goes out of
 * date. Signals from the chart and its timeline lead to a redraw at the current time, followed by
 * a notice to the board, which then asks how long it may wait. When that wait is over the board
 * redraws the row with a time of its own, and no notice follows. The chart is read afresh at each
 * redraw; only the dimmed flag is kept.
 */
#include "ui/signal_board_row.h"

#include "capture/capture_session.h"
#include "capture/reply_health.h"
#include "capture/signal_timeline.h"
#include "core/span_text.h"
#include "ui/chart_word.h"
#include "ui/eliding_label.h"
#include "ui/panel_style.h"
#include "ui/panel_text.h"
#include "ui/word_look.h"

#include <QDateTime>
#include <QGridLayout>
#include <QLabel>
#include <QStringList>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

QString clockText(qint64 utcMs) {
    return QDateTime::fromMSecsSinceEpoch(utcMs).toLocalTime().toString(u"HH:mm:ss"_s);
}

} // namespace

SignalBoardRow::SignalBoardRow(CaptureSession& chart, QWidget* parent)
    : QWidget(parent), m_chart(chart), m_letter(new QLabel), m_name(new ElidingLabel),
      m_word(new ElidingLabel), m_age(new QLabel), m_stateLine(new ElidingLabel) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(6, 3, 6, 3);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(0);

    const QFont bold = panel_style::headlineFont();
    m_letter->setObjectName(u"wordLetter"_s);
    m_letter->setTextFormat(Qt::PlainText);
    m_letter->setAlignment(Qt::AlignCenter);
    m_letter->setFont(bold);
    // A square as high as the bold font plus 2 points, so it grows with the font.
    const int side = QFontMetrics(bold).height() + 2;
    m_letter->setFixedSize(side, side);
    m_letter->setAutoFillBackground(true);
    m_name->setObjectName(u"chartName"_s);
    m_word->setObjectName(u"word"_s);
    m_word->setFont(bold);
    m_word->setAlignment(Qt::AlignRight);
    // Room for the three words; a longer one is cut, whole in its tooltip.
    m_word->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_word->setMaximumWidth(QFontMetrics(bold).horizontalAdvance(u"SELL WW"_s));
    m_age->setObjectName(u"wordAge"_s);
    m_age->setTextFormat(Qt::PlainText);
    m_age->setFont(panel_style::captionFont());
    m_age->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Keeps room for a sample text, so that a shorter age, or none, does not shift the word beside
    // it.
    m_age->setMinimumWidth(QFontMetrics(m_age->font()).horizontalAdvance(u"000 min"_s));
    panel_style::setTextColour(m_age, panel_style::secondaryText());
    m_stateLine->setObjectName(u"stateLine"_s);
    m_stateLine->setFont(panel_style::captionFont());
    m_stateLine->hide();

    grid->addWidget(m_letter, 0, 0);
    grid->addWidget(m_name, 0, 1);
    grid->addWidget(m_word, 0, 2);
    grid->addWidget(m_age, 0, 3);
    // Starts under the name and spans the name, word and age columns, leaving the space under the
    // letter empty.
    grid->addWidget(m_stateLine, 1, 1, 1, 3);
    grid->setColumnStretch(1, 1);

    connect(&chart, &CaptureSession::signalChanged, this, &SignalBoardRow::showNow);
    connect(&chart, &CaptureSession::runStateChanged, this, &SignalBoardRow::showNow);
    connect(&chart, &CaptureSession::chartNameChanged, this, &SignalBoardRow::showNow);
    connect(&chart.timeline(), &SignalTimeline::changed, this, &SignalBoardRow::showNow);
    // Fills the row before anyone can be connected to shownAnew, so this first notice reaches
    // nobody; the board schedules its tick itself after adding a row.
    showNow();
}

void SignalBoardRow::showNow() {
    showAt(QDateTime::currentMSecsSinceEpoch());
    Q_EMIT shownAnew();
}

qint64 SignalBoardRow::untilNextChange(qint64 nowMs) const {
    // The next whole second of a span that began at sinceMs, and a little after, so that the
    // line read then has moved on.
    const auto nextSecond = [nowMs](qint64 sinceMs) {
        // With sinceMs 10000 and nowMs 12300 the span is 2300, 300 into its second, so the wait is
        // 1000 - 300 + 5 = 705 and the span then reads 3005. A start later than nowMs counts as a
        // span of 0 and gives 1005.
        return 1000 - std::max<qint64>(0, nowMs - sinceMs) % 1000 + 5;
    };
    qint64 next = -1;
    const ChartWord word = chartWord(m_chart);
    if (word.sinceMs > 0)
        next = nextSecond(word.sinceMs);
    const CaptureSession::RunState state = m_chart.runState();
    // A running or stopped chart has no spell to count, so only the word's age can make the row
    // move then.
    if (state != CaptureSession::RunState::Running && state != CaptureSession::RunState::Stopped) {
        const qint64 spell = nextSecond(m_chart.runStateSinceMs());
        // The sooner of the two waits wins, and -1 must not take part in the minimum: it would
        // always be the smaller.
        next = next < 0 ? spell : std::min(next, spell);
    }
    return next;
}

void SignalBoardRow::showAt(qint64 nowMs) {
    const ChartWord word = chartWord(m_chart);
    const CaptureSession::RunState state = m_chart.runState();
    const QString line = m_chart.stateLineAt(nowMs);
    m_dimmed = word_look::isDimmed(state, line);

    // The row's own background, which the board sets for its stripes before it calls showAt(); the
    // colour is chosen against it, so that order matters.
    const QColor background = palette().color(QPalette::Window);
    const QColor colour = word_look::wordColour(word.word, m_dimmed, background);
    QPalette letterPalette = m_letter->palette();
    // The label fills its own background, so the Window role is what paints the square.
    letterPalette.setColor(QPalette::Window, colour);
    letterPalette.setColor(QPalette::WindowText, Qt::white);
    m_letter->setPalette(letterPalette);
    m_letter->setText(wordLetter(word.word));

    m_name->setText(m_chart.chartName());
    panel_style::setTextColour(m_word, colour);
    m_word->setText(word.word.isEmpty() ? u"\u2013"_s : shortWord(word.word));
    m_age->setText(word.sinceMs > 0 ? spanText(nowMs - word.sinceMs) : QString());

    panel_style::setTextColour(m_stateLine, word_look::stateLineColour(state));
    m_stateLine->setText(line);
    // Hidden while running even if there is a text; that text still goes into the tooltip below.
    m_stateLine->setVisible(state != CaptureSession::RunState::Running && !line.isEmpty());

    QStringList tip{m_chart.chartName()};
    if (word.word.isEmpty())
        tip << u"No signal yet"_s;
    else if (word.sinceMs > 0)
        tip << u"%1 since %2"_s.arg(shortWord(word.word, 200), clockText(word.sinceMs));
    else
        tip << shortWord(word.word, 200);
    if (!word.rule.isEmpty())
        tip << u"Rule: "_s + shortWord(word.rule, 200);
    // The time of the last good reply is left out while there is none, which an invalid date
    // tells.
    if (const QDateTime last = m_chart.health().lastGoodReply(); last.isValid())
        tip << u"Last reply "_s + clockText(last.toMSecsSinceEpoch());
    if (!line.isEmpty())
        tip << line;
    setToolTip(panel_text::plainToolTip(tip.join(u'\n')));
}
