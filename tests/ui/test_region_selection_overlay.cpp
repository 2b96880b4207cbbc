// The region overlay over a real panel on the Xvfb display: mouse presses, moves and releases sent
// to its drag area, the outline it draws, and what lands in the settings.
#include "settings/config.h"
#include "settings/secret_store.h"
#include "support/test_home.h"
#include "ui/content_view.h"
#include "ui/region_selection_overlay.h"
#include "ui_driver.h"

#include <QApplication>
#include <QScreen>
#include <QtTest>
#include <memory>

using namespace Qt::StringLiterals;
using namespace ui_driver;

namespace {

// Wide enough for a blended edge, yet it needs strong red with little green and blue, so white or
// grey never passes.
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

// Each test gets a new panel over empty settings, opens the overlay with the panel's own button
// and drags in the overlay's drag area. Two coordinate systems meet here: the panel and the
// overlay keep the region relative to the drag area, while the settings get it relative to the
// display.
class TestRegionSelectionOverlay : public QObject {
    Q_OBJECT

    std::unique_ptr<ContentView> m_panel;

    // Null while the overlay is closed, which is how the tests see that it went. It is asked anew
    // each time, since a kept pointer could outlive the overlay; area() needs it open.
    RegionSelectionOverlay* overlay() const { return m_panel->overlay(); }
    QWidget* area() const { return overlay()->dragArea(); }

    // Goes through the button a user would click, and needs the overlay closed beforehand.
    void openOverlay() {
        QVERIFY(!overlay());
        click(find<QAbstractButton>(m_panel.get(), u"Select Region with Mouse"_s));
        QVERIFY(overlay());
        QVERIFY(overlay()->isVisible());
    }

    // Where the drag area's top-left corner lies on the first display.
    QPointF dragAreaOnDisplay() const {
        // Both corners are global, so their difference is the offset that turns a drag-area point
        // into a point of the first display.
        return area()->mapToGlobal(QPointF(0, 0)) -
               QPointF(QGuiApplication::screens().first()->geometry().topLeft());
    }

    // The outline is drawn along the four edges of outline, and not inside it.
    void verifyOutline(const QRectF& outline) {
        // Points are used directly as pixel positions, so this relies on a scale of 1. The
        // rectangle passed in must be upright, with no negative size.
        const QImage drawn = rendered(area());
        const QRect edges = outline.toRect();
        // The far edges are taken as left + width, because QRect::right() is one less: 100 + 300
        // gives 400, where the drag ended.
        const int midX = edges.left() + edges.width() / 2;
        const int midY = edges.top() + edges.height() / 2;
        for (const QPoint at :
             {QPoint(edges.left(), midY), QPoint(edges.left() + edges.width(), midY),
              QPoint(midX, edges.top()), QPoint(midX, edges.top() + edges.height())})
            QVERIFY2(isRed(drawn.pixelColor(at)), qPrintable(u"%1,%2"_s.arg(at.x()).arg(at.y())));
        // In a thin rectangle the centre lies on or close to the line itself, as in 300 x 0, so
        // only larger ones must be clear inside.
        if (edges.width() > 10 && edges.height() > 10)
            QVERIFY(!isRed(drawn.pixelColor(midX, midY)));
    }

private Q_SLOTS:
    void init() {
        TestHome::clearSettings();
        m_panel = std::make_unique<ContentView>();
        // Away from the display's origin, so panel and display coordinates differ and a missing
        // translation would show in the stored numbers.
        m_panel->move(37, 23);
        m_panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_panel.get()));
    }

    void cleanup() { m_panel.reset(); }

    void coversThePanel() {
        openOverlay();
        QCOMPARE(overlay()->geometry(), m_panel->rect());
        QWidget* start = find<QAbstractButton>(m_panel.get(), u"Start"_s);
        // Asks which widget would get a click at the middle of Start. It has to be the overlay or
        // a child of it, so the button beneath can't be pressed.
        QWidget* hit = QApplication::widgetAt(start->mapToGlobal(start->rect().center()));
        QVERIFY(hit == overlay() || overlay()->isAncestorOf(hit));
        bool instructed = false;
        for (const QLabel* shown : overlay()->findChildren<QLabel*>())
            instructed |=
                shown->isVisible() && shown->text() == u"Click and drag to select region"_s;
        QVERIFY(instructed);
        // The outline starts at the panel's rectangle, which starts at 200, 150, 640 x 400: its
        // left and top edges lie inside the drag area.
        COMPARE_RECT(overlay()->region(), QRectF(200, 150, 640, 400));
        const QImage drawn = rendered(area());
        // 300 lies between the top at 150 and the bottom at 550, so this point is on the left
        // edge. The next one is on the top edge, and the last is inside, where no red may be.
        QVERIFY(isRed(drawn.pixelColor(200, 300)));
        QVERIFY(isRed(drawn.pixelColor(400, 150)));
        QVERIFY(!isRed(drawn.pixelColor(400, 300)));
    }

    // The region keeps the drag's direction in its signs, and the outline is the same area
    // upright: 400,250 with -300 x -200 is drawn as 100,50 with 300 x 200.
    void drags_data() {
        QTest::addColumn<QPoint>("press");
        QTest::addColumn<QList<QPoint>>("moves");
        QTest::addColumn<bool>("stores");
        QTest::addColumn<QRectF>("region");
        QTest::addColumn<QRectF>("outline");
        QTest::newRow("down-right")
            << QPoint(100, 50) << QList<QPoint>{{120, 70}, {400, 250}} << true
            << QRectF(100, 50, 300, 200) << QRectF(100, 50, 300, 200);
        QTest::newRow("up-left") << QPoint(400, 250) << QList<QPoint>{{380, 230}, {100, 50}} << true
                                 << QRectF(400, 250, -300, -200) << QRectF(100, 50, 300, 200);
        QTest::newRow("straight right")
            << QPoint(100, 50) << QList<QPoint>{{150, 50}, {400, 50}} << true
            << QRectF(100, 50, 300, 0) << QRectF(100, 50, 300, 0);
        QTest::newRow("straight down")
            << QPoint(100, 50) << QList<QPoint>{{100, 90}, {100, 250}} << true
            << QRectF(100, 50, 0, 200) << QRectF(100, 50, 0, 200);
        // The distance is exactly 10 here, which stores. In "under the threshold" the farthest
        // point is about 9.9 from the press, which doesn't.
        QTest::newRow("exactly the threshold")
            << QPoint(100, 50) << QList<QPoint>{{106, 58}} << true << QRectF(100, 50, 6, 8)
            << QRectF(100, 50, 6, 8);
        QTest::newRow("out and back stays a drag")
            << QPoint(100, 50) << QList<QPoint>{{130, 50}, {100, 50}} << true
            << QRectF(100, 50, 0, 0) << QRectF(100, 50, 0, 0);
        QTest::newRow("under the threshold")
            << QPoint(100, 50) << QList<QPoint>{{104, 53}, {107, 57}} << false << QRectF()
            << QRectF();
        QTest::newRow("click") << QPoint(200, 200) << QList<QPoint>{} << false << QRectF()
                               << QRectF();
    }

    void drags() {
        QFETCH(QPoint, press);
        QFETCH(QList<QPoint>, moves);
        QFETCH(bool, stores);
        QFETCH(QRectF, region);
        QFETCH(QRectF, outline);
        Config config;
        config.setRegionX(11);
        config.setRegionY(22);
        config.setRegionW(333);
        config.setRegionH(444);
        // Taken before the overlay opens, as the value a click or a too short drag must leave in
        // the panel. It differs from the rectangle just put in the settings.
        const QRectF panelRegion = m_panel->region();
        openOverlay();

        QTest::mousePress(area(), Qt::LeftButton, {}, press);
        for (const QPoint at : moves)
            QTest::mouseMove(area(), at);
        if (stores) {
            COMPARE_RECT(overlay()->region(), region);
            COMPARE_RECT(m_panel->region(), region); // the binding follows every change
            // A drag back to its press is 0 x 0 and has no sides to look for.
            if (outline.width() > 2 || outline.height() > 2)
                verifyOutline(outline);
        }
        QCOMPARE(config.regionRect(), QRectF(11, 22, 333, 444)); // nothing stored before release
        const QPoint release = moves.isEmpty() ? press : moves.last();
        // Must be worked out before the release, which closes the overlay and with it the drag
        // area being measured.
        const QPointF offset = dragAreaOnDisplay();
        QTest::mouseRelease(area(), Qt::LeftButton, {}, release);
        QVERIFY(!overlay());

        if (stores) {
            // The same drag in both systems: the settings hold it shifted by the offset, the panel
            // unshifted. Only the origin moves; the signed size stays as it was.
            COMPARE_RECT(config.regionRect(), region.translated(offset));
            COMPARE_RECT(m_panel->region(), region);
        } else {
            COMPARE_RECT(config.regionRect(), QRectF(11, 22, 333, 444));
            COMPARE_RECT(m_panel->region(), panelRegion);
        }
    }

    void aClickBesideTheDragAreaCloses() {
        openOverlay();
        const QPoint corner(3, 3); // above the drag area, left of the instruction
        // Checks the chosen point itself, so a layout change that put the drag area there would
        // fail here and not pass as an ordinary click.
        QVERIFY(!area()->geometry().contains(corner));
        QTest::mouseClick(overlay(), Qt::LeftButton, {}, corner);
        QVERIFY(!overlay());
    }

    void reopeningShowsTheLastDrag() {
        openOverlay();
        QTest::mousePress(area(), Qt::LeftButton, {}, QPoint(300, 200));
        QTest::mouseMove(area(), QPoint(200, 150));
        QTest::mouseMove(area(), QPoint(120, 90));
        QTest::mouseRelease(area(), Qt::LeftButton, {}, QPoint(120, 90));
        // Kept to show that the click further down, which closes the reopened overlay, leaves the
        // settings alone.
        const QRectF stored = Config().regionRect();

        openOverlay();
        // From 300,200 to 120,90 is -180 by -110. The reopened overlay must show it signed and in
        // drag-area coordinates, not shifted as stored.
        COMPARE_RECT(overlay()->region(), QRectF(300, 200, -180, -110));
        verifyOutline(QRectF(120, 90, 180, 110));
        QTest::mouseClick(area(), Qt::LeftButton, {}, QPoint(500, 400));
        QVERIFY(!overlay());
        COMPARE_RECT(Config().regionRect(), stored);
        COMPARE_RECT(m_panel->region(), QRectF(300, 200, -180, -110));
    }

    void keysDoNothing() {
        m_panel->activateWindow();
        // Keyboard focus goes to the active window, so the focus checks mean something only after
        // this.
        QVERIFY(QTest::qWaitForWindowActive(m_panel.get()));
        QLineEdit* account = find<QLineEdit>(m_panel.get(), u"Account ID"_s);
        // The field has the focus first, so the overlay must take it away on opening.
        account->setFocus();
        openOverlay();
        QVERIFY(overlay()->hasFocus()); // the fields beneath hear no keys
        // The focus widget is asked for again at each key, so if Tab moved the focus the following
        // keys would go there, as real ones do.
        for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Return})
            QTest::keyClick(QApplication::focusWidget(), key);
        QTest::keyClicks(QApplication::focusWidget(), u"typed"_s);
        QVERIFY(overlay());
        QVERIFY(overlay()->hasFocus());
        // The typed text must have reached neither the field nor the setting.
        QCOMPARE(account->text(), QString());
        QCOMPARE(Config().accountID(), QString());
    }
};

// The .moc include after this line supplies the meta-object code of the class, which is defined in
// this .cpp.
SOVRA_TEST_MAIN(QApplication, TestRegionSelectionOverlay)
#include "test_region_selection_overlay.moc"
