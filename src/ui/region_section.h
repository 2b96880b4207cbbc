#pragma once

#include <QGroupBox>
#include <memory>
#include <vector>

class Config;
class QHBoxLayout;
class QPushButton;

// The "Capture Region" box: the four region settings as sliders in whole steps, and the button that
// opens the picker. Only a move of a slider writes its setting; a stored value beyond a slider's
// range is shown as it is, the slider at its nearest end.
class RegionSection : public QGroupBox {
    Q_OBJECT

public:
    explicit RegionSection(Config& config, QWidget* parent = nullptr);
    ~RegionSection() override;

    // Shows the region as stored now.
    void showRegion();
    // While capturing, the region is not picked again.
    void setPickEnabled(bool enabled);
    QPushButton* pickButton() const { return m_pick; }

Q_SIGNALS:
    void pickRequested();

private:
    struct Slider;

    void addSlider(QHBoxLayout* line, const QString& name, double minimum, double maximum,
                   double (Config::*read)() const, void (Config::*write)(double));
    void showSlider(const Slider& control);

    Config& m_config;
    std::vector<std::unique_ptr<Slider>> m_sliders;
    QPushButton* m_pick = nullptr;
};
