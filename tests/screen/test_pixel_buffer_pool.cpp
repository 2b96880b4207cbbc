// Memory for grabbed pictures: a picture still held keeps its memory to itself, a dropped one's is
// reused by the next picture of its size, and what is held stays bounded whatever the pictures'
// sizes, lifetimes and threads.
#include "screen/pixel_buffer_pool.h"

#include <QtTest>
#include <thread>

class TestPixelBufferPool : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void heldPicturesNeverShareMemory() {
        PixelBufferPool pool;
        QImage first = pool.take({64, 32}, QImage::Format_RGB32);
        first.fill(Qt::red);
        const uchar* firstMemory = first.constBits();
        QImage second = pool.take({64, 32}, QImage::Format_RGB32);
        second.fill(Qt::blue);
        QVERIFY(second.constBits() != firstMemory);
        QCOMPARE(first.pixelColor(63, 31), QColor(Qt::red));

        // A copy keeps the memory as long as the picture: dropping one of the two gives nothing
        // back.
        const QImage copy = first;
        first = QImage();
        QCOMPARE(pool.held(), 0);
        const QImage third = pool.take({64, 32}, QImage::Format_RGB32);
        QVERIFY(third.constBits() != copy.constBits());
        QCOMPARE(copy.pixelColor(0, 0), QColor(Qt::red));
    }

    void droppedMemoryIsReused() {
        PixelBufferPool pool;
        QImage picture = pool.take({640, 400}, QImage::Format_RGB32);
        QCOMPARE(picture.bytesPerLine(), 640 * 4);
        const uchar* memory = picture.constBits();
        picture = QImage();
        QCOMPARE(pool.held(), 1);
        QImage again = pool.take({640, 400}, QImage::Format_RGB32);
        QCOMPARE(again.constBits(), memory);
        // Written in place: the picture owns its memory alone, so no copy is made.
        again.setPixel(0, 0, 0xff123456);
        QCOMPARE(again.constBits(), memory);
        QCOMPARE(pool.held(), 0);
    }

    void heldMemoryIsBounded() {
        PixelBufferPool pool(2);
        {
            QList<QImage> many;
            for (int i = 0; i < 5; ++i)
                many.append(pool.take({100, 100}, QImage::Format_RGB32));
        }
        QCOMPARE(pool.held(), 2);
        // Another size lets go of the rest: regions change size only when edited.
        QImage other = pool.take({50, 50}, QImage::Format_RGBX8888);
        QCOMPARE(other.format(), QImage::Format_RGBX8888);
        QCOMPARE(pool.held(), 0);
        QImage old = pool.take({50, 50}, QImage::Format_RGB32);
        other = QImage();
        QCOMPARE(pool.held(), 1);

        // Released while the capture stops: what is held goes, what is in use comes back later.
        pool.releaseUnused();
        QCOMPARE(pool.held(), 0);
        old = QImage();
        QCOMPARE(pool.held(), 1);
    }

    // Pictures go to other threads and may outlive the source that made them.
    void picturesOutliveThePoolAndMayBeDroppedAnywhere() {
        QImage survivor;
        {
            PixelBufferPool pool;
            survivor = pool.take({32, 32}, QImage::Format_RGB32);
            survivor.fill(Qt::green);
            QImage elsewhere = pool.take({32, 32}, QImage::Format_RGB32);
            std::thread([picture = std::move(elsewhere)]() mutable { picture = QImage(); }).join();
            QCOMPARE(pool.held(), 1);
        }
        QCOMPARE(survivor.pixelColor(31, 31), QColor(Qt::green));
    }

    void impossibleSizesGiveNullPictures_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("empty") << QSize(0, 10);
        QTest::newRow("negative") << QSize(-5, 10);
        QTest::newRow("past memory") << QSize(INT_MAX, INT_MAX);
    }

    void impossibleSizesGiveNullPictures() {
        QFETCH(QSize, size);
        PixelBufferPool pool;
        QVERIFY(pool.take(size, QImage::Format_RGB32).isNull());
        QCOMPARE(pool.held(), 0);
    }
};

QTEST_GUILESS_MAIN(TestPixelBufferPool)
#include "test_pixel_buffer_pool.moc"
