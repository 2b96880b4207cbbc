#pragma once

#include "screen/desktop_freeze.h"

#include <QList>
#include <QObject>
#include <QRectF>
#include <memory>
#include <vector>

class Config;
class QScreen;
class RegionPickerWindow;

// The region picker over the whole desktop: one RegionPickerWindow on every screen, each showing
// the frozen picture of the display that screen stands for. The first drag released on any of
// them is stored (x, y, w and h in that order, then the screen's name and scale as the region's
// display) and closes them all; a click or Escape closes them and stores nothing.
//
// The rectangle outlined at the start is the panel's, on the display the settings name.
class RegionPicker : public QObject {
    Q_OBJECT

public:
    RegionPicker(Config& config, const QList<FrozenDisplay>& frozen, const QRectF& region,
                 QObject* parent = nullptr);
    ~RegionPicker() override;

    void open();
    QList<RegionPickerWindow*> windows() const;
    // The window covering screen; null when there is none.
    RegionPickerWindow* windowOn(const QScreen* screen) const;

Q_SIGNALS:
    // Every change of the rectangle dragged, in points from its screen's top-left.
    void regionChanged(const QRectF& region);
    // A rectangle was stored: region in points on a screen whose frozen picture (null when none)
    // was screen, at scale pixels per point.
    void picked(const QImage& screen, const QRectF& region, double scale);
    // The picker is done; its owner deletes it.
    void closed();

private:
    void pick(const RegionPickerWindow& window, const QRectF& region);

    Config& m_config;
    std::vector<std::unique_ptr<RegionPickerWindow>> m_windows;
    bool m_done = false;
};
