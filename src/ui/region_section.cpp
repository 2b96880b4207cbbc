#include "ui/region_section.h"

#include "settings/config.h"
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
    double (Config::*read)() const;
    void (Config::*write)(double);
    ElidingLabel* label = nullptr;
    QSlider* slider = nullptr;

    static constexpr double kStep = 10.0;

    int position(double value) const {
        const double steps = std::round((value - minimum) / kStep);
        return int(std::clamp(steps, 0.0, double(slider->maximum())));
    }
    double value(int position) const { return minimum + position * kStep; }
};

RegionSection::RegionSection(Config& config, QWidget* parent)
    : QGroupBox(u"Capture Region"_s, parent), m_config(config) {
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

    m_pick = new QPushButton(u"Select Region with Mouse"_s);
    connect(m_pick, &QPushButton::clicked, this, &RegionSection::pickRequested);
    column->addWidget(m_pick, 0, Qt::AlignHCenter);
}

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
    control->slider->setRange(0, int((maximum - minimum) / Slider::kStep));
    control->slider->setPageStep(10);
    Slider* raw = control.get();
    connect(control->slider, &QSlider::valueChanged, this, [this, raw](int position) {
        (m_config.*raw->write)(raw->value(position));
        showSlider(*raw);
    });
    line->addWidget(control->label);
    line->addWidget(control->slider, 1);
    m_sliders.push_back(std::move(control));
}

void RegionSection::showRegion() {
    for (const auto& control : m_sliders)
        showSlider(*control);
}

void RegionSection::setPickEnabled(bool enabled) {
    m_pick->setEnabled(enabled);
}

void RegionSection::showSlider(const Slider& control) {
    const double value = (m_config.*control.read)();
    control.label->setText(control.prefix + panel_text::wholeNumberText(value));
    const QSignalBlocker quiet(control.slider); // showing a value is no move of the slider
    control.slider->setValue(control.position(value));
}
