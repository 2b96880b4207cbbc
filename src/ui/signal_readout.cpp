#include "ui/signal_readout.h"

#include "capture/capture_session.h"
#include "ui/eliding_label.h"
#include "ui/panel_style.h"
#include "ui/panel_text.h"
#include "ui/word_look.h"

#include <QDateTime>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

SignalReadout::SignalReadout(CaptureSession& session, QWidget* parent)
    : QWidget(parent), m_session(session), m_word(new ElidingLabel), m_stateLine(new ElidingLabel) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_word->setObjectName(u"signalText"_s);
    m_word->setFont(panel_style::largeTitleFont());
    m_stateLine->setObjectName(u"stateLine"_s);
    m_stateLine->setFont(panel_style::captionFont());
    column->addWidget(m_word);
    column->addWidget(m_stateLine);

    m_count.setInterval(1000);
    connect(&m_count, &QTimer::timeout, this, &SignalReadout::showState);
    connect(&session, &CaptureSession::signalChanged, this, &SignalReadout::showWord);
    connect(&session, &CaptureSession::runStateChanged, this, &SignalReadout::showState);
    showState();
}

void SignalReadout::showWord() {
    const QColor colour = panel_text::signalColour(m_session.signalWord());
    panel_style::setTextColour(
        m_word, m_dimmed ? word_look::dimmed(colour, palette().color(QPalette::Window)) : colour);
    m_word->setText(m_session.signalText());
}

void SignalReadout::showState() {
    const CaptureSession::RunState state = m_session.runState();
    const QString line = m_session.stateLineAt(QDateTime::currentMSecsSinceEpoch());
    // Before the first Start nothing is stale yet: the word is the waiting text.
    const bool dimmed = word_look::isDimmed(state, line);
    if (dimmed != m_dimmed) {
        m_dimmed = dimmed;
        showWord();
    } else if (m_word->text() != m_session.signalText()) {
        showWord();
    }
    panel_style::setTextColour(m_stateLine, word_look::stateLineColour(state));
    m_stateLine->setText(line);
    // Only a spell's length moves; a stopped run's line names a time of day.
    const bool counts = !line.isEmpty() && state != CaptureSession::RunState::Stopped;
    if (counts && !m_count.isActive())
        m_count.start();
    else if (!counts)
        m_count.stop();
}
