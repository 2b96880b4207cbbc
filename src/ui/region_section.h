#pragma once

#include <QGroupBox>
#include <memory>
#include <vector>

class Config;
class ElidingLabel;
class QHBoxLayout;
class QPushButton;

// The "Capture Region" box: the four region settings as sliders in whole steps, the window the
// region lies in (when it was picked inside one: the sliders then move it in that window), and the
// buttons that open the picker. Only a move of a slider writes its setting; a stored value beyond
// a slider's range is shown as it is, the slider at its nearest end.
class RegionSection : public QGroupBox {
    Q_OBJECT

public:
    explicit RegionSection(Config& config, QWidget* parent = nullptr);
    ~RegionSection() override;

    // Shows and moves the region of config (another chart's) from now on.
    void setConfig(Config& config);

    // Shows the region as stored now.
    void showRegion();
    // While capturing, the region is not picked again.
    void setPickEnabled(bool enabled);
    QPushButton* pickButton() const { return m_pick; }
    // Shown where the desktop lets the user share one window (a Wayland portal).
    void setWindowPickOffered(bool offered);
    QPushButton* windowPickButton() const { return m_pickWindow; }
    // "In the window 'EURUSD,H1'", or empty for a region on the screen.
    QString windowText() const;

Q_SIGNALS:
    void pickRequested();
    void windowPickRequested();

private:
    struct Slider;

    void addSlider(QHBoxLayout* line, const QString& name, double minimum, double maximum,
                   double (Config::*read)() const, void (Config::*write)(double));
    void showSlider(const Slider& control);

    Config* m_config;
    std::vector<std::unique_ptr<Slider>> m_sliders;
    QPushButton* m_pick = nullptr;
    QPushButton* m_pickWindow = nullptr;
    ElidingLabel* m_window = nullptr;
    QHBoxLayout* m_buttons = nullptr;
};
