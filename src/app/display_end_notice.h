#pragma once

#include <QByteArray>

// Qt's X11 platform ends the process (exit status 1) from inside the event loop as soon as its
// own connection to the X server breaks, with no way for the program to go on or tidy up. While
// an object of this class lives, such an end prints one line first, e.g. "The display :0 is
// gone; the window ends."; a run that ends by itself prints nothing. The end then comes at once
// (exit status 1), without the static destructors exit() would run under the worker threads.
// One at a time, on the GUI thread, after the QGuiApplication is made.
class DisplayEndNotice {
public:
    DisplayEndNotice();
    ~DisplayEndNotice();
    DisplayEndNotice(const DisplayEndNotice&) = delete;
    DisplayEndNotice& operator=(const DisplayEndNotice&) = delete;
};
