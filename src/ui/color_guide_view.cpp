/*
 * Builds a fixed dialog that lists indicator colours, each as a swatch beside its name and hex
 * value. The constructor does all the work: a title on top, a scrolling middle with two groups
 * made by colourGroup(), and a Close button beneath. Nothing is read from settings or from the
 * chart, so a change of colour is made here by hand.
 */
#include "ui/color_guide_view.h"

#include "ui/panel_style.h"
#include "ui/swatch.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The swatch is painted from colour while the hex value the user reads is part of text. Nothing
// ties the two together, so they have to be changed as a pair.
struct ColourRow {
    QColor colour;
    QString text;
};

const QColor kWhite = Qt::white;
const QColor kCyan = Qt::cyan;
const QColor kMagenta = QColor(0xff, 0x00, 0xff);

// Returns a group without a parent; the layout it is added to gives it one, and with that an
// owner. Rows appear in the order of the list, and the label takes the width the swatch leaves.
QGroupBox* colourGroup(const QString& title, const QList<ColourRow>& rows) {
    auto* group = new QGroupBox(title);
    auto* column = new QVBoxLayout(group);
    column->setSpacing(5);
    for (const ColourRow& row : rows) {
        auto* line = new QHBoxLayout;
        line->addWidget(new Swatch(QSize(30, 20), Swatch::Shape::Rectangle, row.colour));
        line->addWidget(new QLabel(row.text), 1);
        column->addLayout(line);
    }
    return group;
}

} // namespace

ColorGuideView::ColorGuideView(QWidget* parent) : QDialog(parent) {
    setWindowTitle(u"Color Guide"_s);
    setWindowModality(Qt::WindowModal);
    // The opener centres the dialog by its width before showing it, which works because the size
    // is fixed here: over a window 600 wide it starts at (600 - 500) / 2 = 50.
    setFixedSize(500, 600);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(30, 30, 30, 30);
    outer->setSpacing(20);

    auto* title = new QLabel(u"MT5 Legacy color guide (optional)"_s);
    title->setFont(panel_style::titleFont());
    title->setContentsMargins(0, 0, 0, 10);
    outer->addWidget(title);

    // Gets its parent from setWidget() below, once its layout is filled.
    auto* content = new QWidget;
    auto* inner = new QVBoxLayout(content);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(10);
    auto* reason = new QLabel(u"For SOVRA to work correctly, set these indicator colors in MT5:"_s);
    reason->setFont(panel_style::headlineFont());
    reason->setWordWrap(true);
    inner->addWidget(reason);
    inner->addWidget(colourGroup(u"Main Window"_s, {
                                                       {kWhite, u"BB34 Upper = White (#FFFFFF)"_s},
                                                       {kCyan, u"BB17 Upper = Cyan (#00FFFF)"_s},
                                                       {kWhite, u"BB34 Middle = White (#FFFFFF)"_s},
                                                       {kCyan, u"BB17 Middle = Cyan (#00FFFF)"_s},
                                                       {kWhite, u"BB34 Lower = White (#FFFFFF)"_s},
                                                       {kCyan, u"BB17 Lower = Cyan (#00FFFF)"_s},
                                                   }));
    inner->addWidget(colourGroup(u"RSI Window"_s, {
                                                      {kCyan, u"RSI9 = Cyan (#00FFFF)"_s},
                                                      {kMagenta, u"MA7 = Magenta (#FF00FF)"_s},
                                                      {kWhite, u"BB34 Upper = White (#FFFFFF)"_s},
                                                      {kWhite, u"BB34 Middle = White (#FFFFFF)"_s},
                                                      {kWhite, u"BB34 Lower = White (#FFFFFF)"_s},
                                                  }));
    auto* reminder = new QLabel(u"Make sure these colors match your MT5 chart exactly!"_s);
    reminder->setFont(panel_style::captionFont());
    panel_style::setTextColour(reminder, panel_style::secondaryText());
    reminder->setContentsMargins(0, 10, 0, 0);
    inner->addWidget(reminder);
    // Takes up spare height, so the groups stay together at the top when the content is shorter
    // than the view.
    inner->addStretch(1);

    auto* scroll = new QScrollArea;
    scroll->setWidget(content);
    // Lets the content follow the width of the view, so the wrapped line breaks to fit. Without it
    // the content would keep its own size, and with the horizontal bar off any part too wide could
    // not be scrolled to.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setBackgroundRole(QPalette::Window); // white swatches on white vanish
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Title and Close button lie outside the scroll area, so both stay in sight while the groups
    // scroll.
    outer->addWidget(scroll, 1);

    auto* close = new QPushButton(u"Close"_s);
    // Enter closes the guide too.
    close->setDefault(true);
    panel_style::setProminent(close, panel_style::accent());
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    outer->addWidget(close, 0, Qt::AlignHCenter);
}
