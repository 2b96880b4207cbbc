// The picture-backed source: the cropping, black fill and scaling every grab shares, and the
// controls tests of the capture loop rely on.
#include "capture_pictures.h"
#include "settings/config.h"
#include "support/fixed_picture_source.h"
#include "support/test_home.h"

#include <QSemaphore>
#include <QtTest>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// The cases below write this size out in their numbers: columns run from 0 to 319 and rows from 0
// to 199, so changing it means reworking their rects. The width is even, so halving it as an int
// in the scaling case is exact.
const QSize kDesktopSize(320, 200);

// Unwraps a grab for the comparing cases. An error is logged and becomes a null image, so the
// caller's own comparison fails with the reason in the log, where std::get alone would throw.
QImage grabbed(const GrabResult& result) {
    if (const auto* error = std::get_if<ScreenError>(&result)) {
        qWarning("%s", qPrintable(error->description));
        return {};
    }
    return std::get<QImage>(result);
}

// Needs a source that lists at least one display and has no displays error set: std::get throws on
// an error, and first() must not be called on an empty list.
DisplayInfo onlyDisplay(ScreenSource& source) {
    return std::get<QList<DisplayInfo>>(source.displays()).first();
}

} // namespace

// Each case builds its own source, so the cases depend on no order and share only the constant
// desktop picture. The slots ending in _data fill the table for the slot of the same name, which
// then runs once per row.
class TestFixedPictureSource : public QObject {
    Q_OBJECT

    const QImage m_desktop = pictures::unique(kDesktopSize);

private Q_SLOTS:
    void oneDisplayCoversThePictureByDefault() {
        FixedPictureSource source(m_desktop);
        const DisplayList displays = source.displays();
        QVERIFY(std::holds_alternative<QList<DisplayInfo>>(displays));
        const QList<DisplayInfo> list = std::get<QList<DisplayInfo>>(displays);
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().geometry, QRect(QPoint(0, 0), kDesktopSize));
    }

    // Whole-pixel rects at their own size: exact copies, black wherever the display ends.
    void wholePixelGrabs_data() {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<QRect>("area");

        QTest::newRow("inside") << QRectF(10, 20, 100, 50) << QRect(10, 20, 100, 50);
        QTest::newRow("whole display") << QRectF(0, 0, 320, 200) << QRect(0, 0, 320, 200);
        QTest::newRow("one pixel") << QRectF(319, 199, 1, 1) << QRect(319, 199, 1, 1);
        // A negative size extends left and up from the given point: 110 - 100 = 10 and 70 - 50 =
        // 20, so this is the same area as the first row.
        QTest::newRow("negative width and height")
            << QRectF(110, 70, -100, -50) << QRect(10, 20, 100, 50);
        // The first 20 columns and 10 rows are black, and the remaining 40x30 pixels are the
        // picture's top left corner.
        QTest::newRow("over the top left") << QRectF(-20, -10, 60, 40) << QRect(-20, -10, 60, 40);
        QTest::newRow("over the bottom right")
            << QRectF(300, 190, 50, 30) << QRect(300, 190, 50, 30);
        // Leaves a black border 5 pixels wide on all four sides: the grab covers columns -5 to 324
        // and rows -5 to 204.
        QTest::newRow("larger than the display")
            << QRectF(-5, -5, 330, 210) << QRect(-5, -5, 330, 210);
        // An empty rect inside the display is no error: its width of 0 grows to the one column 7,
        // while its height stays 3.
        QTest::newRow("zero width covers one pixel") << QRectF(7, 9, 0, 3) << QRect(7, 9, 1, 3);
    }

    void wholePixelGrabs() {
        QFETCH(QRectF, rect);
        QFETCH(QRect, area);
        FixedPictureSource source(m_desktop);
        // Asking for exactly the area's size keeps scaling out of it, which is what allows the
        // pixel for pixel comparison.
        const QImage image = grabbed(source.grab(onlyDisplay(source), rect, area.size()));
        QCOMPARE(image, pictures::cutWithBlack(m_desktop, area));
    }

    void whollyOutsideIsAnError_data() {
        QTest::addColumn<QRectF>("rect");
        QTest::newRow("right of it") << QRectF(320, 0, 10, 10);
        // Covers -10 up to 0, so it touches the display's edge but shares no pixel with it.
        QTest::newRow("ends at its left edge") << QRectF(-10, 5, 10, 10);
        // Turned the right way up it covers rows 200 to 229, starting just below the last row,
        // 199.
        QTest::newRow("below, given upside down") << QRectF(0, 230, 10, -30);
        // Such a position doesn't fit in an int, so it has to be recognised as outside without
        // first being turned into whole pixels.
        QTest::newRow("far away") << QRectF(1e12, 1e12, 10, 10);
    }

    void whollyOutsideIsAnError() {
        QFETCH(QRectF, rect);
        FixedPictureSource source(m_desktop);
        const GrabResult result = source.grab(onlyDisplay(source), rect, QSize(10, 10));
        QVERIFY(std::holds_alternative<ScreenError>(result));
        const ScreenError error = std::get<ScreenError>(result);
        QCOMPARE(error.message, u"The capture region lies entirely outside the screen."_s);
        QVERIFY2(error.description.contains(u"wholly outside"_s), qPrintable(error.description));
    }

    void unusableRectOrSizeIsAnError_data() {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<QSize>("pixelSize");
        QTest::newRow("nan position") << QRectF(qQNaN(), 0, 10, 10) << QSize(10, 10);
        QTest::newRow("infinite width") << QRectF(0, 0, qInf(), 10) << QSize(10, 10);
        QTest::newRow("empty pixel size") << QRectF(0, 0, 10, 10) << QSize(0, 10);
        // This would be only 40000 pixels in all, so the length of a single side is enough for a
        // refusal.
        QTest::newRow("pixel size too large") << QRectF(0, 0, 10, 10) << QSize(40000, 1);
    }

    void unusableRectOrSizeIsAnError() {
        QFETCH(QRectF, rect);
        QFETCH(QSize, pixelSize);
        FixedPictureSource source(m_desktop);
        const GrabResult result = source.grab(onlyDisplay(source), rect, pixelSize);
        QVERIFY(std::holds_alternative<ScreenError>(result));
        QVERIFY(!std::get<ScreenError>(result).message.isEmpty());
    }

    // Rects are relative to their display's top-left. What lies outside the display is black, even
    // where another display shows something, and so is a part of the display the desktop lacks (a
    // layout that changed).
    void displaysSitWhereTheirGeometrySays() {
        // The right display spans desktop columns 200 to 399, but the picture ends at 319, so the
        // display's own columns 120 to 199 have nothing behind them.
        const QList<DisplayInfo> displays{{u"left"_s, QRect(0, 0, 200, 200)},
                                          {u"right"_s, QRect(200, 0, 200, 200)}};
        FixedPictureSource source(m_desktop, displays);
        QCOMPARE(std::get<QList<DisplayInfo>>(source.displays()).size(), 2);
        const QImage right = pictures::cutWithBlack(m_desktop, displays[1].geometry);

        const QImage inside = grabbed(source.grab(displays[1], QRectF(10, 50, 40, 10), {40, 10}));
        QCOMPARE(inside, m_desktop.copy(210, 50, 40, 10));

        // Display columns 100 to 139 are desktop columns 300 to 339: the first 20 come from the
        // picture and the last 20 are black.
        const QImage pastDesktop =
            grabbed(source.grab(displays[1], QRectF(100, 50, 40, 10), {40, 10}));
        QCOMPARE(pastDesktop, pictures::cutWithBlack(right, QRect(100, 50, 40, 10)));
        QCOMPARE(pastDesktop.pixel(39, 0), QColor(Qt::black).rgb());

        // The first 10 columns fall on desktop columns 190 to 199, which the left display shows.
        // The expected image is therefore cut from the right display's picture, as a cut from the
        // whole desktop would have colour there.
        const QImage leftOfIt = grabbed(source.grab(displays[1], QRectF(-10, 0, 20, 10), {20, 10}));
        QCOMPARE(leftOfIt, pictures::cutWithBlack(right, QRect(-10, 0, 20, 10)));
        QCOMPARE(leftOfIt.pixel(0, 0), QColor(Qt::black).rgb());
        QCOMPARE(leftOfIt.pixel(10, 0), m_desktop.pixel(200, 0));
    }

    void grabsAreScaledToPixelSize_data() {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<QSize>("pixelSize");

        QTest::newRow("halved") << QRectF(0, 0, 320, 200) << QSize(160, 100);
        QTest::newRow("doubled") << QRectF(0, 0, 320, 200) << QSize(640, 400);
        QTest::newRow("fractional rect") << QRectF(0.5, 0.25, 319.25, 199.5) << QSize(319, 199);
        // Width shrinks to less than a third while height grows by half, so the two axes must
        // scale independently.
        QTest::newRow("stretched") << QRectF(0, 0, 320, 200) << QSize(100, 300);
    }

    // Left half green, right half blue: the scaled halves stay in place, whatever the scale.
    void grabsAreScaledToPixelSize() {
        QFETCH(QRectF, rect);
        QFETCH(QSize, pixelSize);
        FixedPictureSource source(pictures::halves(kDesktopSize, Qt::green, Qt::blue));
        const QImage image = grabbed(source.grab(onlyDisplay(source), rect, pixelSize));
        QCOMPARE(image.size(), pixelSize);
        // Where the screen's middle lands in the grab.
        const int middle =
            qRound((kDesktopSize.width() / 2 - rect.left()) * pixelSize.width() / rect.width());
        // For the "halved" row, middle is 160 * 160 / 320 = 80 and margin is 160 / 40 + 2 = 6, so
        // columns 0 to 73 must be green and 86 to 159 blue. The margin grows with the output
        // because enlarging widens the blend.
        const int margin = pixelSize.width() / 40 + 2; // where the smoothing blends the two
        QVERIFY(pictures::isUniform(image, QRect(0, 0, middle - margin, pixelSize.height()),
                                    Qt::green));
        QVERIFY(pictures::isUniform(
            image,
            QRect(middle + margin, 0, pixelSize.width() - middle - margin, pixelSize.height()),
            Qt::blue));
    }

    // Scaled, the black outside the display stays outside: a half-outside rect is half black.
    void scaledGrabKeepsTheBlackWhereItWas() {
        FixedPictureSource source(pictures::solid(kDesktopSize, Qt::white));
        // Four points go to one pixel, so the 160 points left of the display become 40 black
        // columns. Columns 39 and 40, on either side of the edge, are left unchecked because
        // smoothing may blend them.
        const QImage image =
            grabbed(source.grab(onlyDisplay(source), QRectF(-160, 0, 320, 200), QSize(80, 50)));
        QCOMPARE(image.size(), QSize(80, 50));
        QVERIFY(pictures::isUniform(image, QRect(0, 0, 39, 50), Qt::black));
        QVERIFY(pictures::isUniform(image, QRect(41, 0, 39, 50), Qt::white));
    }

    void picturesWithAlphaAreGrabbedOpaque() {
        QImage translucent(kDesktopSize, QImage::Format_ARGB32);
        translucent.fill(QColor(10, 20, 30, 40));
        FixedPictureSource source(translucent);
        const QImage image = grabbed(source.grab(onlyDisplay(source), QRectF(0, 0, 8, 8), {8, 8}));
        QVERIFY(!image.hasAlphaChannel());
        QCOMPARE(qAlpha(image.pixel(3, 3)), 255);
    }

    void laterGrabsSeeANewDesktop() {
        FixedPictureSource source(m_desktop);
        // Taken before the desktop changes, to show that a display listed earlier can still be
        // grabbed and gives the new picture.
        const DisplayInfo display = onlyDisplay(source);
        source.setDesktop(pictures::solid(kDesktopSize, Qt::red));
        const QImage image = grabbed(source.grab(display, QRectF(5, 5, 10, 10), {10, 10}));
        QVERIFY(pictures::isUniform(image, image.rect(), Qt::red));
    }

    void setErrorsAreReturnedUntilCleared() {
        FixedPictureSource source(m_desktop);
        const DisplayInfo display = onlyDisplay(source);
        const ScreenError error{u"test: the screen is locked"_s, u"The screen is locked."_s};

        source.setGrabError(error);
        // The two errors are independent: a grab error leaves the listing working.
        QVERIFY(std::holds_alternative<QList<DisplayInfo>>(source.displays()));
        GrabResult result = source.grab(display, QRectF(0, 0, 4, 4), {4, 4});
        QVERIFY(std::holds_alternative<ScreenError>(result));
        QCOMPARE(std::get<ScreenError>(result).description, error.description);
        QCOMPARE(std::get<ScreenError>(result).message, error.message);

        source.setDisplaysError(error);
        QVERIFY(std::holds_alternative<ScreenError>(source.displays()));

        source.setGrabError(std::nullopt);
        source.setDisplaysError(std::nullopt);
        QVERIFY(std::holds_alternative<QList<DisplayInfo>>(source.displays()));
        result = source.grab(display, QRectF(0, 0, 4, 4), {4, 4});
        QVERIFY(std::holds_alternative<QImage>(result));
        // The failed grab counts as well as the successful one.
        QCOMPARE(source.grabCount(), 2);
    }

    // A grab held in the hook has begun (it counts) but not finished until the gate opens.
    void hookHoldsAGrabOnItsThread() {
        FixedPictureSource source(m_desktop);
        const DisplayInfo display = onlyDisplay(source);
        // Both semaphores start at zero: the test waits on entered until the hook runs, and the
        // hook waits on gate until the test lets it go.
        QSemaphore entered;
        QSemaphore gate;
        source.setGrabHook([&] {
            entered.release();
            gate.acquire();
        });

        // A plain variable written by the worker, so it may be read only after join(). The flag is
        // atomic because it is read while the worker is still running.
        GrabResult result = ScreenError{};
        std::atomic<bool> finished = false;
        std::thread worker([&] {
            result = source.grab(display, QRectF(1, 2, 3, 4), {3, 4});
            finished = true;
        });
        // Once this succeeds the worker is inside the hook, so the count and the unfinished flag
        // can be checked without a race.
        QVERIFY(entered.tryAcquire(1, 20000));
        QCOMPARE(source.grabCount(), 1);
        QVERIFY(!finished);
        source.setGrabHook({}); // changing the source while a grab is held must not deadlock
        gate.release();
        worker.join();
        QVERIFY(finished);
        QCOMPARE(grabbed(result), m_desktop.copy(1, 2, 3, 4));

        // With the hook cleared, this grab runs straight through on the test's own thread. The old
        // hook would block it for good, as the gate's single release is used up, and entered
        // staying at 0 confirms that it didn't run again.
        QVERIFY(std::holds_alternative<QImage>(source.grab(display, QRectF(0, 0, 1, 1), {1, 1})));
        QCOMPARE(source.grabCount(), 2);
        QCOMPARE(entered.available(), 0);
    }
};

SOVRA_TEST_MAIN(QCoreApplication, TestFixedPictureSource)
#include "test_fixed_picture_source.moc"
