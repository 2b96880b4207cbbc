#pragma once

#include "screen/desktop_freeze.h"
#include "screen/window_source.h"
#include "ui/region_picker_window.h"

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
// Given the desktop's windows as they were frozen, a drag inside one window is stored relative to
// that window's contents, with the window's identity; any other drag is a rectangle of the screen,
// stored with the window that lies under its centre (which covers are looked for above).
//
// The rectangle outlined at the start is the panel's, on the display the settings name.
class RegionPicker : public QObject {
    Q_OBJECT

public:
    // windows: bottom to top, in the backend's desktop pixels; windowDisplay: the display their
    // ids belong to.
    RegionPicker(Config& config, const QList<FrozenDisplay>& frozen, const QRectF& region,
                 const QList<WindowInfo>& windows = {}, const QString& windowDisplay = {},
                 QObject* parent = nullptr);
    // The picker on one shared window's picture, shown at its top-left on screen: the rectangle
    // is stored relative to that window.
    RegionPicker(Config& config, const SharedWindow& shared, QScreen* screen,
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
    void pick(const RegionPickerWindow& window, const QRectF& region,
              const std::optional<PickableWindow>& inWindow);

    void watch(RegionPickerWindow* window);

    Config& m_config;
    QString m_windowDisplay;
    bool m_onSharedWindow = false;
    std::vector<std::unique_ptr<RegionPickerWindow>> m_windows;
    bool m_done = false;
};
