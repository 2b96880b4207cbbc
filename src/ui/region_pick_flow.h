#pragma once

#include "screen/window_source.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRectF>
#include <memory>
#include <optional>

class Config;
class RegionPicker;
class ScreenSource;
class QWidget;

// Picking the region on the screen itself: the window steps aside, so the picture shows what lies
// under it, the screen is frozen on the screen thread, the picker covers every monitor, and the
// window comes back when the picker closes. Before Start, what the picked rectangle will send is
// cut from the frozen picture on a worker, for the preview. The window comes back where it was.
class RegionPickFlow : public QObject {
    Q_OBJECT

public:
    // panel: the widget whose window steps aside, and the flow's parent. config receives the
    // picked region.
    RegionPickFlow(Config& config, std::shared_ptr<ScreenSource> source, QWidget* panel);
    ~RegionPickFlow() override;

    // The settings the next pick stores into (another chart's); not while a pick is under way.
    // shareKey: the chart a window shared through the desktop portal is kept for, when it is not
    // config's own (a chart being added picks into scratch settings; its window is kept for the
    // group the chart will have).
    void setConfig(Config& config, std::optional<QString> shareKey = std::nullopt);
    Config& config() const { return *m_config; }

    // Opens the picker with region outlined, unless a pick is already under way.
    void begin(const QRectF& region);
    // Asks the desktop for one window to share, then opens the picker on that window's picture
    // (a desktop where the program cannot see other windows: Wayland).
    void beginWindowPick();
    // Non-null while the picker is open.
    RegionPicker* picker() const;

Q_SIGNALS:
    // Every change of the rectangle dragged, in points from its screen's top-left.
    void regionChanged(const QRectF& region);
    // A rectangle was stored; windowTitle: the title of the window it lies in, or (a region of
    // the screen) under it, empty when none is known.
    void stored(const QString& windowTitle);
    // What the picked rectangle will send.
    void previewReady(const QImage& part);
    // The picker has closed and the window is back.
    void finished();
    // No window could be shared: why, for the panel.
    void failed(const QString& message);

private:
    QCoro::Task<> open(QRectF region);
    QCoro::Task<> openOnSharedWindow();
    void showPicker();
    QCoro::Task<> preview(QImage screen, QRectF region, double scale);
    void close();
    void stepAside();
    QString titleOfStoredWindow() const;

    Config* m_config;
    std::optional<QString> m_shareKey;
    std::shared_ptr<ScreenSource> m_source;
    QWidget* m_panel;
    QPointer<RegionPicker> m_picker;
    QList<WindowInfo> m_windows; // as frozen for the open picker
    QPoint m_panelPosition;      // where the window was before it stepped aside
    bool m_freezing = false;     // the window has stepped aside and the screen is being frozen
};
