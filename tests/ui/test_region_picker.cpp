// The region picker on Qt's offscreen platform with two screens side by side, the right one at a
// scale of 2 (two_screens.json): presses, moves and releases sent to the screens' windows, the
// pictures they show and what lands in the settings.
#include "screen/desktop_freeze.h"
#include "settings/config.h"
#include "settings/window_identity.h"
#include "support/fixed_picture_source.h"
#include "support/test_home.h"
#include "ui/region_picker.h"
#include "ui/region_picker_window.h"
#include "ui_driver.h"

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Stored before a drag by storeUntouched. No drag row ends on this rectangle, so finding it
// afterwards proves that nothing was written.
const QRectF kUntouched(11, 22, 333, 444);

// The desktop as the backend sees it, in its pixels: the right display has twice as many pixels
// per point. Each display a flat colour of its own.
QImage desktopPicture() {
    // Both displays side by side: 1000 + 1600 pixels wide and as high as the taller one. The left
    // display is only 800 high, so the strip beneath it stays black and belongs to neither.
    QImage desktop(2600, 1200, QImage::Format_RGB32);
    desktop.fill(Qt::black);
    QPainter painter(&desktop);
    // The components are even, so dimming by half gives whole numbers to compare with: 40, 200,
    // 120 becomes 20, 100, 60, and 220, 180, 60 becomes 110, 90, 30.
    painter.fillRect(0, 0, 1000, 800, QColor(40, 200, 120));
    painter.fillRect(1000, 0, 1600, 1200, QColor(220, 180, 60));
    return desktop;
}

// Windows on the desktop, bottom to top, in the backend's pixels: the chart on the right screen
// (points 100,50 400x300 there), a browser partly over it, and a window of the program's own.
WindowInfo desktopWindow(quint32 id, const QString& title, const QRect& pixels, bool own = false) {
    WindowInfo window;
    window.id = id;
    // Differs from the class name by case alone, so a picker that swapped the two would fail the
    // comparison in dragsAnchorToTheWindowUnderThem.
    window.instanceName = title.toLower();
    window.className = title;
    window.title = title;
    window.geometry = pixels;
    window.ownWindow = own;
    return window;
}
// The order is the stacking order, and the rows below depend on it. In the right screen's points,
// which are (pixel - origin) / 2, the chart spans 100,50 to 500,350, the browser 500,350 to
// 700,550, and the program's own window 100,50 to 150,100 on top of the chart. The left screen has
// scale 1, so its window keeps its numbers.
const QList<WindowInfo> kWindows = {
    desktopWindow(0x100, u"EURUSD,H1"_s, QRect(1000 + 200, 100, 800, 600)),
    desktopWindow(0x200, u"Browser"_s, QRect(1000 + 1000, 700, 400, 400)),
    desktopWindow(0x300, u"Left chart"_s, QRect(10, 10, 500, 400)),
    desktopWindow(0x400, u"SOVRA panel"_s, QRect(1000 + 200, 100, 100, 100), true)};

// Pixel rectangles in one shared space. The names must equal those of Qt's screens, which
// initTestCase checks; the right one's 1600 x 1200 pixels are 800 x 600 points at scale 2.
const QList<DisplayInfo> kDisplays = {{u"LEFT-1"_s, QRect(0, 0, 1000, 800)},
                                      {u"RIGHT-2"_s, QRect(1000, 0, 1600, 1200)}};

QScreen* screenNamed(const QString& name) {
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() == name)
            return screen;
    }
    // Null for an unknown name, which is what lets initTestCase check that both screens exist.
    return nullptr;
}

// The colour a window draws at a point, whatever its scale.
QColor drawnAt(QWidget* window, QPoint point) {
    // The picture is in device pixels, so the point is scaled by the picture's own ratio: 400,500
    // on the right screen reads pixel 800,1000.
    const QImage drawn = ui_driver::rendered(window);
    return drawn.pixelColor((QPointF(point) * drawn.devicePixelRatio()).toPoint());
}

// A range rather than one exact colour, so a blended edge still counts. Neither display's colour
// passes, dimmed or not: 220, 180, 60 has too much green and 110, 90, 30 too little red.
bool isRed(QColor colour) {
    return colour.red() > 170 && colour.green() < 90 && colour.blue() < 90;
}

// Compared field by field: QRectF's == takes an area and its mirror image for the same rectangle.
#define COMPARE_RECT(actual, expected)                                                             \
    do {                                                                                           \
        const QRectF a_ = (actual);                                                                \
        const QRectF e_ = (expected);                                                              \
        QCOMPARE(a_.x(), e_.x());                                                                  \
        QCOMPARE(a_.y(), e_.y());                                                                  \
        QCOMPARE(a_.width(), e_.width());                                                          \
        QCOMPARE(a_.height(), e_.height());                                                        \
    } while (false)

} // namespace

// Each test builds a picker through openPicker, drives its windows with synthetic mouse and key
// events in window points, and then reads the outcome from the closed signal and from a newly made
// Config. The settings are emptied before each test and each data row, so a value found afterwards
// was put there by that row.
class TestRegionPicker : public QObject {
    Q_OBJECT

    Config m_config;
    std::unique_ptr<RegionPicker> m_picker;
    std::unique_ptr<QSignalSpy> m_closed;

    // By default there is no starting rectangle and no known windows, so drags become plain screen
    // rectangles. The ":5" is the display string that must come back in a stored window identity.
    void openPicker(const QList<FrozenDisplay>& frozen, const QRectF& region = {},
                    const QList<WindowInfo>& windows = {}) {
        m_picker = std::make_unique<RegionPicker>(m_config, frozen, region, windows, u":5"_s);
        // Connected before open(), so a close during opening would be counted as well.
        m_closed = std::make_unique<QSignalSpy>(m_picker.get(), &RegionPicker::closed);
        m_picker->open();
        // Input and rendering come after this wait, when each window is really on its screen.
        for (RegionPickerWindow* window : m_picker->windows())
            QVERIFY(QTest::qWaitForWindowExposed(window));
    }

    RegionPickerWindow* windowOn(const QString& name) const {
        return m_picker->windowOn(screenNamed(name));
    }

    // Writes the four numbers but no display name, so after a drag that stores nothing the stored
    // display must still be empty.
    static void storeUntouched() {
        Config config;
        config.setRegionX(kUntouched.x());
        config.setRegionY(kUntouched.y());
        config.setRegionW(kUntouched.width());
        config.setRegionH(kUntouched.height());
    }

private Q_SLOTS:
    // The expected numbers of the tests rest on this screen layout. Qt Test skips the test
    // functions when initTestCase fails, so a wrong platform or layout shows up here and not as
    // many odd failures.
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), u"offscreen"_s);
        QVERIFY(screenNamed(u"LEFT-1"_s));
        QVERIFY(screenNamed(u"RIGHT-2"_s));
        QCOMPARE(screenNamed(u"RIGHT-2"_s)->devicePixelRatio(), 2.0);
        QCOMPARE(screenNamed(u"RIGHT-2"_s)->geometry().size(), QSize(800, 600));
    }

    // Qt Test runs this before each data row too, so no row sees what an earlier one stored.
    void init() { TestHome::clearSettings(); }

    void cleanup() {
        // The spy goes first and then the picker it watches, the reverse of the order in
        // openPicker.
        m_closed.reset();
        m_picker.reset();
    }

    void everyScreenShowsItsFrozenDisplay() {
        FixedPictureSource source(desktopPicture(), kDisplays);
        openPicker(freezeDesktop(source));
        QCOMPARE(m_picker->windows().size(), 2);
        for (const QString& name : {u"LEFT-1"_s, u"RIGHT-2"_s}) {
            RegionPickerWindow* window = windowOn(name);
            QVERIFY(window);
            QVERIFY(window->isVisible());
            QVERIFY(window->isFrozen());
            QCOMPARE(window->geometry(), screenNamed(name)->geometry());
            // Collected with |= over the labels, so one visible label with the text is enough and
            // the others can't undo it.
            bool instructed = false;
            for (const QLabel* shown : window->findChildren<QLabel*>())
                instructed |=
                    shown->isVisible() && shown->text() == u"Click and drag to select region"_s;
            QVERIFY(instructed);
        }
        // Dimmed at one half: each screen its own display's colour, at half.
        QCOMPARE(drawnAt(windowOn(u"LEFT-1"_s), QPoint(500, 700)), QColor(20, 100, 60));
        QCOMPARE(drawnAt(windowOn(u"RIGHT-2"_s), QPoint(400, 500)), QColor(110, 90, 30));
    }

    void withoutAFrozenScreenThePickerIsTranslucent() {
        FixedPictureSource source(desktopPicture(), kDisplays);
        // Must be set before freezeDesktop asks the source for its displays; the picker is then
        // built from what a refused listing leaves.
        source.setDisplaysError(ScreenError{u"refused"_s, u"refused"_s});
        openPicker(freezeDesktop(source));
        for (RegionPickerWindow* window : m_picker->windows()) {
            QVERIFY(!window->isFrozen());
            QVERIFY(window->testAttribute(Qt::WA_TranslucentBackground));
        }
    }

    // The selection shows as it will be sent, undimmed, inside the red outline, with its size.
    void theSelectionIsUndimmedAndOutlined() {
        FixedPictureSource source(desktopPicture(), kDisplays);
        openPicker(freezeDesktop(source));
        RegionPickerWindow* window = windowOn(u"RIGHT-2"_s);
        QTest::mousePress(window, Qt::LeftButton, {}, QPoint(100, 50));
        // The first move, 20 points each way, is well past the drag threshold; the second sets the
        // final corner.
        QTest::mouseMove(window, QPoint(120, 70));
        QTest::mouseMove(window, QPoint(400, 250));
        // 400 - 100 by 250 - 50, in points. The right screen's scale of 2 doesn't double the
        // numbers shown.
        QCOMPARE(window->sizeText(), u"300 \u00D7 200"_s);
        // Inside the selection the display's full colour shows, while the point on the next line,
        // left of the selection, keeps the half-bright one.
        QCOMPARE(drawnAt(window, QPoint(250, 150)), QColor(220, 180, 60));
        QCOMPARE(drawnAt(window, QPoint(50, 300)), QColor(110, 90, 30));
        // The middle of each side: left, right, top, bottom. The message names the point that
        // failed.
        for (const QPoint edge :
             {QPoint(100, 150), QPoint(400, 150), QPoint(250, 50), QPoint(250, 250)})
            QVERIFY2(isRed(drawnAt(window, edge)),
                     qPrintable(u"%1,%2"_s.arg(edge.x()).arg(edge.y())));
        QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(400, 250));
    }

    // The region is signed: its origin is the press, and its size is the release minus the press,
    // so the direction of the drag is kept. Coordinates are points of the pressed screen, whatever
    // its scale.
    void drags_data() {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QPoint>("press");
        QTest::addColumn<QList<QPoint>>("moves");
        QTest::addColumn<bool>("stores");
        QTest::addColumn<QRectF>("region");

        QTest::newRow("left, down-right")
            << u"LEFT-1"_s << QPoint(100, 50) << QList<QPoint>{{120, 70}, {400, 250}} << true
            << QRectF(100, 50, 300, 200);
        // From 400,250 to 100,50 gives -300 by -200 with the origin left at the press; the
        // rectangle must not be normalised on its way to the settings.
        QTest::newRow("left, up-left")
            << u"LEFT-1"_s << QPoint(400, 250) << QList<QPoint>{{380, 230}, {100, 50}} << true
            << QRectF(400, 250, -300, -200);
        QTest::newRow("scale 2, down-right")
            << u"RIGHT-2"_s << QPoint(100, 50) << QList<QPoint>{{120, 70}, {400, 250}} << true
            << QRectF(100, 50, 300, 200);
        // The release at 800,600 is one past the screen's last point, 799,599. It has to be
        // accepted unshortened, or a region could never reach the screen's far edges.
        QTest::newRow("scale 2, to the bottom-right corner")
            << u"RIGHT-2"_s << QPoint(500, 400) << QList<QPoint>{{520, 420}, {800, 600}} << true
            << QRectF(500, 400, 300, 200);
        // A flat region counts as a drag: the distance of 300 decides, not the area, which is
        // zero.
        QTest::newRow("straight right")
            << u"RIGHT-2"_s << QPoint(100, 50) << QList<QPoint>{{150, 50}, {400, 50}} << true
            << QRectF(100, 50, 300, 0);
        QTest::newRow("straight down")
            << u"LEFT-1"_s << QPoint(100, 50) << QList<QPoint>{{100, 90}, {100, 250}} << true
            << QRectF(100, 50, 0, 200);
        // 6 across and 8 down is a straight distance of 10, and a distance equal to the threshold
        // already stores.
        QTest::newRow("exactly the threshold")
            << u"RIGHT-2"_s << QPoint(100, 50) << QList<QPoint>{{106, 58}} << true
            << QRectF(100, 50, 6, 8);
        // Once a move has passed the threshold the drag stays one, so returning to the press
        // stores an empty rectangle at 100,50 and isn't taken for a click.
        QTest::newRow("out and back stays a drag")
            << u"LEFT-1"_s << QPoint(100, 50) << QList<QPoint>{{130, 50}, {100, 50}} << true
            << QRectF(100, 50, 0, 0);
        // The left screen is 1000 points wide, so 1100 lies past its edge. The region still counts
        // from the pressed screen and isn't clamped: 1100 - 900 = 200.
        QTest::newRow("on over the next screen stays on the pressed one")
            << u"LEFT-1"_s << QPoint(900, 100) << QList<QPoint>{{950, 150}, {1100, 300}} << true
            << QRectF(900, 100, 200, 200);
        // The farthest point is 7,7 from the press, about 9.9. The path travelled is 5 + 5 = 10,
        // so this row also shows that the distance is measured straight from the press and not
        // summed over the moves.
        QTest::newRow("under the threshold")
            << u"RIGHT-2"_s << QPoint(100, 50) << QList<QPoint>{{104, 53}, {107, 57}} << false
            << QRectF();
        QTest::newRow("click") << u"LEFT-1"_s << QPoint(200, 200) << QList<QPoint>{} << false
                               << QRectF();
    }

    // Runs each row in three stages: during the drag the window's region and the signal must
    // already follow, the settings must still hold the old rectangle, and the release must both
    // close the picker and store. A row that stores nothing closes it as well.
    void drags() {
        QFETCH(QString, screen);
        QFETCH(QPoint, press);
        QFETCH(QList<QPoint>, moves);
        QFETCH(bool, stores);
        QFETCH(QRectF, region);
        storeUntouched();
        FixedPictureSource source(desktopPicture(), kDisplays);
        openPicker(freezeDesktop(source));
        RegionPickerWindow* window = windowOn(screen);
        QSignalSpy changes(m_picker.get(), &RegionPicker::regionChanged);

        QTest::mousePress(window, Qt::LeftButton, {}, press);
        for (const QPoint at : moves)
            QTest::mouseMove(window, at);
        if (stores) {
            QVERIFY(window->region());
            COMPARE_RECT(*window->region(), region);
            // The signal may come once per move, so only the last one has to carry the final
            // region.
            COMPARE_RECT(changes.last().at(0).toRectF(), region);
        }
        COMPARE_RECT(Config().regionRect(), kUntouched); // nothing stored before the release
        QCOMPARE(m_closed->size(), 0);
        // Released where the pointer already is, so the release itself adds no movement.
        QTest::mouseRelease(window, Qt::LeftButton, {}, moves.isEmpty() ? press : moves.last());
        QCOMPARE(m_closed->size(), 1);

        // Made after the release, so it shows what reached the settings.
        const Config stored;
        COMPARE_RECT(stored.regionRect(), stores ? region : kUntouched);
        QCOMPARE(stored.regionDisplay(), stores ? screen : QString());
    }

    // Two kinds of result: a drag within one window is stored relative to that window's top-left
    // corner, in points, and any other relative to the screen. Only the second kind has an anchor;
    // for the first it is 0.
    void dragsAnchorToTheWindowUnderThem_data() {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QPoint>("press");
        QTest::addColumn<QPoint>("release");
        QTest::addColumn<quint32>("window"); // 0: a rectangle of the screen
        QTest::addColumn<QRectF>("region");  // as stored
        QTest::addColumn<quint32>("anchor"); // the window under a screen rectangle's centre
        QTest::addColumn<QString>("readout");
        // The chart starts at 100,50 in points, so the press at 150,100 is stored as 50,50.
        QTest::newRow("inside the chart, scale 2")
            << u"RIGHT-2"_s << QPoint(150, 100) << QPoint(350, 250) << 0x100u
            << QRectF(50, 50, 200, 150) << 0u << u"200 \u00D7 150 in EURUSD,H1"_s;
        // The press at 350,250 less the chart's 100,50 gives 250,200, and the size stays negative
        // as in a plain drag. The readout shows it without signs.
        QTest::newRow("inside the chart, up-left")
            << u"RIGHT-2"_s << QPoint(350, 250) << QPoint(150, 100) << 0x100u
            << QRectF(250, 200, -200, -150) << 0u << u"200 \u00D7 150 in EURUSD,H1"_s;
        // The window starts at 10,10 and the scale is 1, so 60,60 becomes 50,50.
        QTest::newRow("inside a window, scale 1")
            << u"LEFT-1"_s << QPoint(60, 60) << QPoint(160, 140) << 0x300u
            << QRectF(50, 50, 100, 80) << 0u << u"100 \u00D7 80 in Left chart"_s;
        // The program's own window is no chart: the one beneath it is.
        QTest::newRow("through our own window")
            << u"RIGHT-2"_s << QPoint(110, 60) << QPoint(140, 90) << 0x100u
            << QRectF(10, 10, 30, 30) << 0u << u"30 \u00D7 30 in EURUSD,H1"_s;
        // The press is in the chart and the release in the browser, so the screen's coordinates
        // are kept. The centre, 350,250, lies in the chart, which makes that the anchor.
        QTest::newRow("from the chart onto the browser")
            << u"RIGHT-2"_s << QPoint(150, 100) << QPoint(550, 400) << 0u
            << QRectF(150, 100, 400, 300) << 0x100u << u"400 \u00D7 300 on RIGHT-2"_s;
        // Neither end is in a window, and neither is the centre at 50,30, so there is no anchor.
        QTest::newRow("on the desktop")
            << u"RIGHT-2"_s << QPoint(20, 20) << QPoint(80, 40) << 0u << QRectF(20, 20, 60, 20)
            << 0u << u"60 \u00D7 20 on RIGHT-2"_s;
    }

    // A drag that starts and ends in one window is stored in that window, with the window; any
    // other is a rectangle of the screen, with the window under its centre to watch for covers.
    void dragsAnchorToTheWindowUnderThem() {
        QFETCH(QString, screen);
        QFETCH(QPoint, press);
        QFETCH(QPoint, release);
        QFETCH(quint32, window);
        QFETCH(QRectF, region);
        QFETCH(quint32, anchor);
        QFETCH(QString, readout);
        // An earlier pick's window is left in the settings, so the rows with a screen rectangle
        // prove that storing one removes it.
        Config().setRegionWindow(u"{\"system\":\"x11\",\"title\":\"earlier\"}"_s);
        FixedPictureSource source(desktopPicture(), kDisplays);
        openPicker(freezeDesktop(source), {}, kWindows);
        RegionPickerWindow* picker = windowOn(screen);
        QTest::mousePress(picker, Qt::LeftButton, {}, press);
        // Half way is past the threshold in each row; even the shortest drag, 60 by 20, is more
        // than 30 away there.
        QTest::mouseMove(picker, (press + release) / 2);
        QTest::mouseMove(picker, release);
        // Read before the release, which closes the picker.
        QCOMPARE(picker->readoutText(), readout);
        QTest::mouseRelease(picker, Qt::LeftButton, {}, release);
        QCOMPARE(m_closed->size(), 1);

        const Config stored;
        COMPARE_RECT(stored.regionRect(), region);
        QCOMPARE(stored.regionDisplay(), screen);
        QCOMPARE(stored.regionAnchor(), anchor);
        // A screen rectangle must leave no window behind, and there is then no identity to read.
        if (window == 0) {
            QCOMPARE(stored.regionWindow(), std::nullopt);
            return;
        }
        const auto identity = readWindowIdentity(stored.regionWindow().value_or(QString()));
        // std::get throws if the variant holds the other type, so this check has to come first.
        QVERIFY(std::holds_alternative<WindowIdentity>(identity));
        const WindowIdentity& picked = std::get<WindowIdentity>(identity);
        QCOMPARE(picked.id, window);
        QCOMPARE(picked.display, u":5"_s);
        for (const WindowInfo& known : kWindows) {
            if (known.id == window) {
                QCOMPARE(picked.title, known.title);
                QCOMPARE(picked.className, known.className);
                QCOMPARE(picked.instanceName, known.instanceName);
            }
        }
    }

    // Before the press, the window under the pointer is outlined and named; over the desktop,
    // nothing is.
    void theWindowUnderThePointerIsOutlined() {
        FixedPictureSource source(desktopPicture(), kDisplays);
        openPicker(freezeDesktop(source), {}, kWindows);
        RegionPickerWindow* picker = windowOn(u"RIGHT-2"_s);
        QTest::mouseMove(picker, QPoint(300, 300));
        QVERIFY(picker->hoveredWindow());
        QCOMPARE(picker->hoveredWindow()->info.title, u"EURUSD,H1"_s);
        COMPARE_RECT(picker->hoveredWindow()->onScreen, QRectF(100, 50, 400, 300));
        // Rendered once and sampled twice, so both colours come from the same picture.
        const QImage drawn = ui_driver::rendered(picker);
        const auto at = [&](QPoint point) {
            return drawn.pixelColor((QPointF(point) * drawn.devicePixelRatio()).toPoint());
        };
        QVERIFY(at(QPoint(101, 200)) != at(QPoint(90, 200))); // the outline's left edge
        QTest::mouseMove(picker, QPoint(20, 20));
        QVERIFY(!picker->hoveredWindow());
    }

    // Every row's keys arrive while a drag is under way, since keys() presses and moves first.
    void keys_data() {
        QTest::addColumn<QList<Qt::Key>>("keys");
        QTest::addColumn<bool>("closes");
        QTest::newRow("escape") << QList<Qt::Key>{Qt::Key_Escape} << true;
        QTest::newRow("others do nothing")
            << QList<Qt::Key>{Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Return, Qt::Key_A} << false;
        QTest::newRow("escape mid-drag") << QList<Qt::Key>{Qt::Key_Return, Qt::Key_Escape} << true;
    }

    void keys() {
        QFETCH(QList<Qt::Key>, keys);
        QFETCH(bool, closes);
        storeUntouched();
        // No frozen displays are handed over, yet a window on the named screen is still expected.
        openPicker({});
        RegionPickerWindow* window = windowOn(u"RIGHT-2"_s);
        QTest::mousePress(window, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseMove(window, QPoint(200, 200));
        for (const Qt::Key key : keys)
            QTest::keyClick(window, key);
        QCOMPARE(m_closed->size(), closes ? 1 : 0);
        // Sent in the Escape row too: the count must stay at 1, so a late release neither closes
        // again nor stores.
        QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(200, 200));
        QCOMPARE(m_closed->size(), 1);
        if (closes) // the release after Escape picks nothing
            COMPARE_RECT(Config().regionRect(), kUntouched);
        else
            COMPARE_RECT(Config().regionRect(), QRectF(10, 10, 190, 190));
    }

    // The outline starts at the panel's rectangle, on the display the settings name.
    void startsFromTheRegionOnItsDisplay_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("outlined");
        QTest::newRow("named") << u"RIGHT-2"_s << u"RIGHT-2"_s;
        QTest::newRow("no name: the first") << QString() << u"LEFT-1"_s;
        QTest::newRow("gone: none") << u"HDMI-9"_s << QString();
    }

    void startsFromTheRegionOnItsDisplay() {
        QFETCH(QString, stored);
        QFETCH(QString, outlined);
        Config().setRegionDisplay(stored);
        // The negative height must survive in the window's region, while the size text shows 120.
        const QRectF region(30, 40, 250, -120);
        openPicker({}, region);
        for (RegionPickerWindow* window : m_picker->windows()) {
            // With "HDMI-9" stored no screen matches, so each window takes the other branch and
            // must have no outline.
            if (window->targetScreen()->name() == outlined) {
                QVERIFY(window->region());
                COMPARE_RECT(*window->region(), region);
                QCOMPARE(window->sizeText(), u"250 \u00D7 120"_s);
            } else {
                QVERIFY(!window->region());
            }
        }
    }
};

// The class with Q_OBJECT is defined in this .cpp, so the .moc include that follows is needed for
// its meta-object code.
SOVRA_TEST_MAIN(QApplication, TestRegionPicker)
#include "test_region_picker.moc"
