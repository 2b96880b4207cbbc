#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

class CaptureSession;
class ElidingLabel;

// The latest signal as the panel shows it: the word with the reply's status and rule in the colour
// guide's colour while the run is live, and, while it is not (no answer, nothing sent, refused,
// stopped), the same word dimmed with one line under it that says what is wrong and since when.
// The line counts on by itself, a second at a time, so a silence shows from its first missed
// interval. While it says nothing, the line tells where the word was written and when. Follows the
// session it is given, which must outlive it (or another one, setSession).
class SignalReadout : public QWidget {
    Q_OBJECT

public:
    explicit SignalReadout(CaptureSession& session, QWidget* parent = nullptr);

    // Follows session from now on instead.
    void setSession(CaptureSession& session);
    CaptureSession& session() const { return *m_session; }

    ElidingLabel* word() const { return m_word; }
    ElidingLabel* stateLine() const { return m_stateLine; }
    // Where the word went, in the place of the state line while that has nothing to say, so the
    // readout stays two lines high.
    void setWrittenLine(const QString& text, const QString& toolTip);
    ElidingLabel* writtenLine() const { return m_written; }
    // Whether the word is drawn as not live.
    bool wordDimmed() const { return m_dimmed; }

private:
    void showWord();
    void showState();
    void showLines();

    CaptureSession* m_session;
    QObject* m_following = nullptr; // the connections to the session, which go with it
    ElidingLabel* m_word;
    ElidingLabel* m_stateLine;
    ElidingLabel* m_written;
    QTimer m_count; // while the line counts a spell
    bool m_dimmed = false;
};
