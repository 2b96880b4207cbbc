#pragma once

#include <QDialog>

// The fixed guide to the indicator colours the chart must use, shown as a window-modal sheet over
// the panel's window. It reads nothing and keeps nothing: every opening builds it afresh.
class ColorGuideView : public QDialog {
    Q_OBJECT

public:
    explicit ColorGuideView(QWidget* parent = nullptr);
};
