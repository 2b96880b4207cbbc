#pragma once

#include <QTimer>
#include <QWidget>

class CaptureSession;
class ElidingLabel;

// The latest signal as the panel shows it: the word with the reply's status and rule in the colour
// guide's colour while the run is live, and, while it is not (no answer, nothing sent, refused,
// stopped), the same word dimmed with one line under it that says what is wrong and since when.
// The line counts on by itself, a second at a time, so a silence shows from its first missed
// interval. Follows the session it is given, which must outlive it.
class SignalReadout : public QWidget {
    Q_OBJECT

public:
    explicit SignalReadout(CaptureSession& session, QWidget* parent = nullptr);

    ElidingLabel* word() const { return m_word; }
    ElidingLabel* stateLine() const { return m_stateLine; }
    // Whether the word is drawn as not live.
    bool wordDimmed() const { return m_dimmed; }

private:
    void showWord();
    void showState();

    CaptureSession& m_session;
    ElidingLabel* m_word;
    ElidingLabel* m_stateLine;
    QTimer m_count; // while the line counts a spell
    bool m_dimmed = false;
};
