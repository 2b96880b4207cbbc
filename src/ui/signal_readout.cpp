/*
 * Shows one session's latest word in large type with a single small line under it, either what is
 * wrong with the run or where the word was written. The session's two signals redraw the word or
 * the state, and a one-second timer redraws the state while a spell is being counted. The state
 * redraw also decides the dimming, so it redraws the word when that changes.
 */
#include "ui/signal_readout.h"

#include "capture/capture_session.h"
#include "ui/eliding_label.h"
#include "ui/panel_style.h"
#include "ui/word_look.h"

#include <QDateTime>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

SignalReadout::SignalReadout(CaptureSession& session, QWidget* parent)
    : QWidget(parent), m_session(&session), m_word(new ElidingLabel), m_stateLine(new ElidingLabel),
      m_written(new ElidingLabel) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_word->setObjectName(u"signalText"_s);
    m_word->setFont(panel_style::largeTitleFont());
    m_stateLine->setObjectName(u"stateLine"_s);
    m_stateLine->setFont(panel_style::captionFont());
    m_written->setObjectName(u"signalWritten"_s);
    m_written->setFont(panel_style::captionFont());
    panel_style::setTextColour(m_written, panel_style::secondaryText());
    column->addWidget(m_word);
    column->addWidget(m_stateLine);
    column->addWidget(m_written);

    m_count.setInterval(1000);
    connect(&m_count, &QTimer::timeout, this, &SignalReadout::showState);
    // Needs the labels and the timer set up above, since it fills them at once and may start the
    // timer.
    setSession(session);
}

void SignalReadout::setSession(CaptureSession& session) {
    // The connections have this object as their context, so deleting it cuts off the former
    // session in one go; on the first call it is null and the delete does nothing.
    delete m_following;
    m_following = new QObject(this);
    m_session = &session;
    connect(&session, &CaptureSession::signalChanged, m_following, [this] { showWord(); });
    connect(&session, &CaptureSession::runStateChanged, m_following, [this] { showState(); });
    // Still uses the dimming of the session before; showState() corrects it and draws the word
    // again if it differs.
    showWord();
    showState();
}

void SignalReadout::setWrittenLine(const QString& text, const QString& toolTip) {
    m_written->setText(text);
    m_written->setToolTip(toolTip);
    // A new text may appear or vanish here, which can change which of the two lines shows.
    showLines();
}

// One of the two lines shows; the state line keeps its room while neither has a text.
void SignalReadout::showLines() {
    const bool written = m_stateLine->text().isEmpty() && !m_written->text().isEmpty();
    m_stateLine->setVisible(!written);
    m_written->setVisible(written);
}

void SignalReadout::showWord() {
    panel_style::setTextColour(m_word, word_look::wordColour(m_session->signalWord(), m_dimmed,
                                                             palette().color(QPalette::Window)));
    m_word->setText(m_session->signalText());
}

void SignalReadout::showState() {
    const CaptureSession::RunState state = m_session->runState();
    const QString line = m_session->stateLineAt(QDateTime::currentMSecsSinceEpoch());
    // Before the first Start nothing is stale yet: the word is the waiting text.
    const bool dimmed = word_look::isDimmed(state, line);
    if (dimmed != m_dimmed) {
        m_dimmed = dimmed;
        showWord();
    } else if (m_word->text() != m_session->signalText()) {
        // Catches a word text that differs from the one shown although the dimming is the same.
        showWord();
    }
    panel_style::setTextColour(m_stateLine, word_look::stateLineColour(state));
    m_stateLine->setText(line);
    // Must follow setText(), as the choice of line reads the state line's text.
    showLines();
    // Only a spell's length moves; a stopped run's line names a time of day.
    const bool counts = !line.isEmpty() && state != CaptureSession::RunState::Stopped;
    // Started only when idle: start() on a running timer begins its second anew, and frequent
    // state changes would hold the count back.
    if (counts && !m_count.isActive())
        m_count.start();
    else if (!counts)
        m_count.stop();
}
