/*
 * Shows the four region settings as labelled sliders and writes a setting back when its slider
 * moves. Each slider is a record holding its range and a pair of Config member pointers, applied
 * to whatever m_config points at, so setConfig() can switch to another Config without rebuilding
 * anything. Values flow from Config to the widgets through showRegion() and showSlider(), and back
 * through the valueChanged handler. The constructor fills in no values: showRegion() or
 * setConfig() has to be called for the stored region to appear.
 */
#include "ui/region_section.h"

#include "settings/config.h"
#include "settings/window_identity.h"
#include "ui/eliding_label.h"
#include "ui/panel_style.h"
#include "ui/panel_text.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

// One region setting as a label ("X: 200") and a slider over its range in whole steps. The slider
// shows the nearest step it can reach.
struct RegionSection::Slider {
    QString prefix;
    double minimum;
    double maximum;
    // Member pointers and not bound objects, so the same record works on another Config after
    // setConfig().
    double (Config::*read)() const;
    void (Config::*write)(double);
    ElidingLabel* label = nullptr;
    QSlider* slider = nullptr;

    static constexpr double kStep = 10.0;

    int position(double value) const {
        // Clamped while still a double, so a huge stored value cannot overflow the conversion to
        // int. For W, which starts at 100 and has 110 steps, 1500 gives 140 and lands on 110; for
        // X, 204 gives 20.
        const double steps = std::round((value - minimum) / kStep);
        return int(std::clamp(steps, 0.0, double(slider->maximum())));
    }
    double value(int position) const { return minimum + position * kStep; }
};

RegionSection::RegionSection(Config& config, QWidget* parent)
    : QGroupBox(u"Capture Region"_s, parent), m_config(&config) {
    auto* column = panel_style::groupLayout<QVBoxLayout>(this);
    column->setSpacing(10);

    auto* first = new QHBoxLayout;
    addSlider(first, u"X"_s, 0, 500, &Config::regionX, &Config::setRegionX);
    addSlider(first, u"Y"_s, 0, 500, &Config::regionY, &Config::setRegionY);
    column->addLayout(first);
    auto* second = new QHBoxLayout;
    addSlider(second, u"W"_s, 100, 1200, &Config::regionW, &Config::setRegionW);
    addSlider(second, u"H"_s, 100, 800, &Config::regionH, &Config::setRegionH);
    column->addLayout(second);

    // The window sits beside the buttons, so a region in a window costs the panel no height.
    auto* buttons = new QHBoxLayout;
    // showRegion() addresses this row by index: 0 is this stretch, 1 the window label and the last
    // item the closing stretch. Changing the order here means changing it there.
    buttons->addStretch(1);
    m_window = new ElidingLabel;
    m_window->setObjectName(u"regionWindow"_s);
    m_window->setFont(panel_style::captionFont());
    m_window->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    panel_style::setTextColour(m_window, panel_style::secondaryText());
    // Takes no room until showRegion() finds a window to name.
    m_window->hide();
    buttons->addWidget(m_window);
    m_pick = new QPushButton(u"Select Region with Mouse"_s);
    connect(m_pick, &QPushButton::clicked, this, &RegionSection::pickRequested);
    buttons->addWidget(m_pick);
    m_pickWindow = new QPushButton(u"Pick a Window\u2026"_s);
    m_pickWindow->setToolTip(u"Share one window through the desktop and drag the region on its "
                             u"picture: the region is then captured from that window alone."_s);
    connect(m_pickWindow, &QPushButton::clicked, this, &RegionSection::windowPickRequested);
    // Hidden until setWindowPickOffered() turns it on.
    m_pickWindow->hide();
    buttons->addWidget(m_pickWindow);
    buttons->addStretch(1);
    column->addLayout(buttons);
    m_buttons = buttons;
}

// Defined here because the unique_ptrs need the complete Slider type to delete it, and the header
// only declares it.
RegionSection::~RegionSection() = default;

void RegionSection::addSlider(QHBoxLayout* line, const QString& name, double minimum,
                              double maximum, double (Config::*read)() const,
                              void (Config::*write)(double)) {
    auto control = std::make_unique<Slider>();
    control->prefix = name + u": "_s;
    control->minimum = minimum;
    control->maximum = maximum;
    control->read = read;
    control->write = write;
    // Eliding: a stored value too long for the label must not lose digits unseen.
    control->label = new ElidingLabel;
    control->label->setFixedWidth(80);
    control->label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    control->slider = new QSlider(Qt::Horizontal);
    control->slider->setAccessibleName(name);
    // The slider counts steps, not points: 0 to 50 for X and Y, 0 to 110 for W, 0 to 70 for H.
    // position() takes its upper limit from this range.
    control->slider->setRange(0, int((maximum - minimum) / Slider::kStep));
    // Ten steps, so a page moves the value by 100.
    control->slider->setPageStep(10);
    Slider* raw = control.get();
    // The handler keeps a plain pointer to the record, which stays valid as m_sliders grows
    // because the vector moves the unique_ptrs and not the records. It reads m_config at the time
    // of the move, so it writes to the Config shown then.
    connect(control->slider, &QSlider::valueChanged, this, [this, raw](int position) {
        (m_config->*raw->write)(raw->value(position));
        // A screen region moved by hand no longer lies on the window it was picked on: Start
        // looks again.
        m_config->setRegionAnchor(0);
        showSlider(*raw);
    });
    line->addWidget(control->label);
    line->addWidget(control->slider, 1);
    m_sliders.push_back(std::move(control));
}

void RegionSection::setConfig(Config& config) {
    // Only the address is kept, so the Config has to outlive its use here.
    m_config = &config;
    showRegion();
}

void RegionSection::showRegion() {
    for (const auto& control : m_sliders)
        showSlider(*control);
    const QString text = windowText();
    m_window->setText(text);
    m_window->setVisible(!text.isEmpty());
    // Named, the window takes the room left of the buttons; otherwise they sit in the middle.
    const bool named = !text.isEmpty();
    m_buttons->setStretch(0, named ? 0 : 1);
    m_buttons->setStretch(1, named ? 1 : 0);
    m_buttons->setStretch(m_buttons->count() - 1, named ? 0 : 1);
}

QString RegionSection::windowText() const {
    const std::optional<QString> stored = m_config->regionWindow();
    if (!stored)
        return {};
    const auto identity = readWindowIdentity(*stored);
    // Stored text that cannot be read still gives a message; an empty result would make the region
    // look like one on the screen.
    if (std::holds_alternative<WindowIdentityError>(identity))
        return u"In a window the settings cannot name: pick the region again"_s;
    const WindowIdentity& window = std::get<WindowIdentity>(identity);
    if (window.system == WindowIdentity::System::Portal)
        return u"In the shared window"_s;
    return u"In the window "_s + windowLabel(window);
}

void RegionSection::setPickEnabled(bool enabled) {
    m_pick->setEnabled(enabled);
    m_pickWindow->setEnabled(enabled);
}

void RegionSection::setWindowPickOffered(bool offered) {
    m_pickWindow->setVisible(offered);
}

void RegionSection::showSlider(const Slider& control) {
    const double value = (m_config->*control.read)();
    // The label gives the stored value even where the slider cannot reach it: 204 is shown next to
    // a slider standing at 200.
    control.label->setText(control.prefix + panel_text::wholeNumberText(value));
    // Without the blocker, setValue() would run the valueChanged handler, which would write the
    // rounded value over the stored one, 200 for 204, and reset the region's anchor merely because
    // it was displayed.
    const QSignalBlocker quiet(control.slider); // showing a value is no move of the slider
    control.slider->setValue(control.position(value));
}
