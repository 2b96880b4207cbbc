// The control panel as the user meets it: real widgets on the Xvfb display, keys and clicks sent
// to them, the capture controller on the session's X11 screen and the local analysis server on
// 127.0.0.1. Runs without a credential store (see CMakeLists.txt), so the API key lives in memory;
// the case of Reset runs once more on the session's keyring (test_content_view_keyring).
#include "bridge/trade_bridge.h"
#include "capture/capture_service.h"
#include "capture/reply_health.h"
#include "capture_pictures.h"
#include "local_analysis_server.h"
#include "local_server_thread.h"
#include "record/journal.h"
#include "settings/config.h"
#include "settings/secret_store.h"
#include "support/gui_heartbeat.h"
#include "support/keyring.h"
#include "support/test_api_key.h"
#include "support/test_home.h"
#include "terminals/signal_file.h"
#include "ui/color_guide_view.h"
#include "ui/content_view.h"
#include "ui/frame_preview.h"
#include "ui/notice_list.h"
#include "ui/panel_style.h"
#include "ui/preferences_dialog.h"
#include "ui/region_picker.h"
#include "ui/region_picker_window.h"
#include "ui/swatch.h"
#include "ui_driver.h"
#include "x11_screen_painter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QSlider>
#include <QToolButton>
#include <QtTest>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace ui_driver;

namespace {

const QString kDot = u" \u00B7 "_s;
constexpr int kWaitMs = 20000;

QByteArray signalFileText(const QString& path = SignalFile::defaultPath()) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A trading terminal in a fake Wine prefix under the home; its common folder.
QString makeTerminal(const QString& prefix) {
    const QString common = QDir::homePath() + u"/"_s + prefix +
                           u"/drive_c/users/trader/AppData/Roaming/MetaQuotes/Terminal/Common"_s;
    QDir().mkpath(common);
    return common;
}

// Moves and clicks the X server's real pointer (XTEST) as a user's hand would.
bool xdotool(const QStringList& arguments) {
    QProcess tool;
    tool.start(u"xdotool"_s, arguments);
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit &&
           tool.exitCode() == 0;
}

// A region value as its label shows it: whole points, cut toward zero.
QString pointsText(double value) {
    return QString::number(std::trunc(value) + 0.0, 'f', 0);
}

} // namespace

class TestContentView : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalAnalysisServer> m_server;
    std::unique_ptr<ContentView> m_panel;
    QLocale m_systemLocale;

    // A fresh panel, as a window of its own away from the screen's corner.
    void openPanel() {
        m_panel = std::make_unique<ContentView>();
        m_panel->move(37, 23);
        m_panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_panel.get()));
    }

    QLineEdit* field(const QString& name) const { return find<QLineEdit>(m_panel.get(), name); }
    QAbstractButton* button(const QString& name) const {
        return find<QAbstractButton>(m_panel.get(), name);
    }
    QLabel* text(const QString& objectName) const { return label(m_panel.get(), objectName); }
    QAbstractButton* startStop() const {
        const auto buttons = findAll<QAbstractButton>(m_panel.get(), u"Start"_s) +
                             findAll<QAbstractButton>(m_panel.get(), u"Stop"_s);
        return buttons.size() == 1 ? buttons.first() : nullptr;
    }
    // Whether a visible label of the panel reads exactly text.
    bool showsText(const QString& text) const {
        for (const QLabel* shown : m_panel->findChildren<QLabel*>()) {
            if (shown->isVisible() && shown->text() == text)
                return true;
        }
        qWarning("no label reads \"%s\"", qPrintable(text));
        return false;
    }
    const Swatch* statusDot() const { return m_panel->findChild<Swatch*>(u"statusDot"_s); }

    // Types what Start needs; the interval is short so frames come quickly.
    void fillInForTheServer() {
        retype(field(u"Server URL"_s), m_server->baseUrl().toString());
        retype(field(u"Account ID"_s), u"acct-7"_s);
        retype(field(u"API Key"_s), testApiKey());
        retype(field(u"Interval"_s), u"0.5"_s);
        QTest::keyClick(field(u"Interval"_s), Qt::Key_Return);
    }

    void verifyRunningState(bool running) {
        QCOMPARE(m_panel->capture().isRunning(), running);
        QCOMPARE(text(u"statusText"_s)->text(), running ? u"Running"_s : u"Stopped"_s);
        QCOMPARE(statusDot()->colour(), running ? panel_style::green() : panel_style::red());
        QVERIFY(startStop());
        QCOMPARE(startStop()->text(), running ? u"Stop"_s : u"Start"_s);
        QCOMPARE(startStop()->palette().color(QPalette::Active, QPalette::Button),
                 running ? panel_style::red() : panel_style::green());
        QCOMPARE(button(u"Select Region with Mouse"_s)->isEnabled(), !running);
    }

    // Clicks Reset; the confirmation it opens, once it shows.
    QMessageBox* askToReset() {
        click(button(u"Reset"_s));
        const bool shown = QTest::qWaitFor([this] {
            return m_panel->resetConfirmation() && m_panel->resetConfirmation()->isVisible();
        });
        return shown ? m_panel->resetConfirmation() : nullptr;
    }

    // Clicks Reset and says yes.
    void resetSettings() {
        QMessageBox* confirmation = askToReset();
        QVERIFY(confirmation);
        click(find<QAbstractButton>(confirmation, u"Reset Settings"_s));
        QTRY_VERIFY(!m_panel->resetConfirmation());
    }

    QImage lastUpload() const {
        const QList<ReceivedRequest> received = m_server->received();
        return received.isEmpty() ? QImage() : pictures::uploadedImage(received.last().body);
    }

private Q_SLOTS:
    void initTestCase() { m_systemLocale = QLocale(); }

    void init() {
        TestHome::clearSettings();
        SecretStore::shared().setValue(QString());
        QCoreApplication::processEvents();
        for (const QString& folder : {u"Library"_s, u".wine"_s, u"Games"_s})
            QDir(QDir::homePath() + u"/"_s + folder).removeRecursively();
        m_server = std::make_unique<LocalAnalysisServer>();
        QVERIFY(m_server->listen());
    }

    void cleanup() {
        m_panel.reset();
        m_server.reset();
        QLocale::setDefault(m_systemLocale);
    }

    void firstRunShowsTheStoppedPanelAndDefaults() {
        openPanel();
        verifyRunningState(false);
        QCOMPARE(field(u"Server URL"_s)->text(), Config::defaultServerUrl());
        QCOMPARE(field(u"Account ID"_s)->text(), QString());
        QCOMPARE(field(u"API Key"_s)->text(), QString());
        QCOMPARE(field(u"API Key"_s)->echoMode(), QLineEdit::Password);
        QCOMPARE(field(u"Interval"_s)->text(), u"3"_s);
        QCOMPARE(text(u"signalText"_s)->text(), u"HOLD"_s);
        QCOMPARE(textColour(text(u"signalText"_s)), panel_style::gray());
        QCOMPARE(text(u"screenshotCount"_s)->text(), u"Screenshots: 0"_s);
        QVERIFY(text(u"registrySummary"_s)->isHidden()); // no load has run
        QVERIFY(text(u"errorMessage"_s)->isHidden());
        QVERIFY(!startStop()->isEnabled());
        QCOMPARE(m_panel->region(), QRectF(200, 150, 640, 400));
    }

    void startNeedsAccountAndKey_data() {
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("serverUrl");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("enabled");
        const QString url = u"http://127.0.0.1:9/"_s;
        QTest::newRow("stopped, neither") << false << url << QString() << QString() << false;
        QTest::newRow("stopped, account only") << false << url << u"a"_s << QString() << false;
        QTest::newRow("stopped, key only") << false << url << QString() << u"k"_s << false;
        QTest::newRow("stopped, both") << false << url << u"a"_s << u"k"_s << true;
        QTest::newRow("stopped, both, no server URL")
            << false << QString() << u"a"_s << u"k"_s << true;
        QTest::newRow("running, key cleared") << true << url << u"a"_s << QString() << false;
        QTest::newRow("running, account cleared") << true << url << QString() << u"k"_s << false;
        QTest::newRow("running, both filled again") << true << url << u"a"_s << u"k"_s << true;
    }

    void startNeedsAccountAndKey() {
        QFETCH(bool, running);
        QFETCH(QString, serverUrl);
        QFETCH(QString, account);
        QFETCH(QString, key);
        QFETCH(bool, enabled);
        openPanel();
        if (running) {
            retype(field(u"Account ID"_s), u"first"_s);
            retype(field(u"API Key"_s), u"first"_s);
            click(startStop());
            verifyRunningState(true);
        }
        retype(field(u"Server URL"_s), serverUrl);
        retype(field(u"Account ID"_s), QString()); // every row starts from both cleared
        retype(field(u"API Key"_s), QString());
        QVERIFY(!startStop()->isEnabled());
        retype(field(u"Account ID"_s), account);
        retype(field(u"API Key"_s), key);
        QCoreApplication::processEvents(); // the key's change notice
        QCOMPARE(startStop()->isEnabled(), enabled);
        QCOMPARE(m_panel->capture().isRunning(), running); // the capture runs on meanwhile
        QCOMPARE(startStop()->text(), running ? u"Stop"_s : u"Start"_s);
        m_panel->capture().stopCapture();
    }

    void fieldsAreStoredAsTyped() {
        openPanel();
        retype(field(u"Server URL"_s), u"http://analysis.test/"_s);
        retype(field(u"Account ID"_s), u"acct-42"_s);
        retype(field(u"API Key"_s), testApiKey());
        const Config elsewhere; // another store over the same keys
        QCOMPARE(elsewhere.serverURL(), u"http://analysis.test/"_s);
        QCOMPARE(elsewhere.accountID(), u"acct-42"_s);
        QCOMPARE(elsewhere.apiKey(), testApiKey());
        QVERIFY(!TestHome::settingsText().contains(testApiKey().toUtf8())); // no plain setting
    }

    void apiKeyArrivingLaterIsShown() {
        openPanel();
        retype(field(u"Account ID"_s), u"acct"_s);
        QVERIFY(!startStop()->isEnabled());
        SecretStore::shared().setValue(u"from-the-keyring"_s); // as a background load delivers it
        QTRY_COMPARE(field(u"API Key"_s)->text(), u"from-the-keyring"_s);
        QVERIFY(startStop()->isEnabled());
    }

    void typingTheKeyIsNotDisturbedByItsOwnNotices() {
        openPanel();
        QLineEdit* key = field(u"API Key"_s);
        retype(key, u"ad"_s);
        QTest::keyClick(key, Qt::Key_Left);
        QTest::keyClicks(key, u"b"_s);
        QCoreApplication::processEvents(); // the store announces "abd"
        QTest::keyClicks(key, u"c"_s);     // still typed where the cursor was
        QCoreApplication::processEvents();
        QCOMPARE(key->text(), u"abcd"_s);
        QCOMPARE(m_panel->config().apiKey(), u"abcd"_s);
    }

    void intervalField_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("stored");
        QTest::addColumn<QString>("shownAfterEnter");
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        const QLocale german(QLocale::German, QLocale::Germany);
        QTest::newRow("0.5") << english << u"0.5"_s << 0.5 << u"0.5"_s;
        QTest::newRow("30, beyond the stepper") << english << u"30"_s << 30.0 << u"30"_s;
        QTest::newRow("4.0 shows whole") << english << u"4.0"_s << 4.0 << u"4"_s;
        QTest::newRow("letters leave it") << english << u"abc"_s << 3.0 << u"3"_s;
        QTest::newRow("empty leaves it") << english << QString() << 3.0 << u"3"_s;
        QTest::newRow("german 2,5") << german << u"2,5"_s << 2.5 << u"2,5"_s;
        QTest::newRow("german 1.5 is no number") << german << u"1.5"_s << 3.0 << u"3"_s;
    }

    void intervalField() {
        QFETCH(QLocale, locale);
        QFETCH(QString, typed);
        QFETCH(double, stored);
        QFETCH(QString, shownAfterEnter);
        QLocale::setDefault(locale);
        openPanel();
        QLineEdit* interval = field(u"Interval"_s);
        retype(interval, typed);
        QCOMPARE(m_panel->config().intervalSec(), 3.0); // read when committed, not key by key
        QTest::keyClick(interval, Qt::Key_Return);
        QCOMPARE(interval->text(), shownAfterEnter);
        QCOMPARE(m_panel->config().intervalSec(), stored);
    }

    void stepperMovesByHalfBetweenOneAndTen() {
        openPanel();
        QLineEdit* interval = field(u"Interval"_s);
        QAbstractButton* up = button(u"Increase Interval"_s);
        QAbstractButton* down = button(u"Decrease Interval"_s);
        QVERIFY(up && down);
        QCOMPARE(up->parentWidget()->width(), 50);

        click(up);
        QCOMPARE(m_panel->config().intervalSec(), 3.5);
        QCOMPARE(interval->text(), u"3.5"_s);
        for (int i = 0; i < 20; ++i)
            click(up); // stops at the top
        QCOMPARE(m_panel->config().intervalSec(), 10.0);
        QVERIFY(!up->isEnabled());
        click(down);
        QCOMPARE(interval->text(), u"9.5"_s);

        retype(interval, u"0.5"_s); // the field goes below the stepper's range
        QTest::keyClick(interval, Qt::Key_Return);
        QVERIFY(!down->isEnabled());
        click(up);
        QCOMPARE(m_panel->config().intervalSec(), 1.0);
        QCOMPARE(interval->text(), u"1"_s);

        retype(interval, u"5"_s); // typed, not yet committed, then stepped from
        click(up);
        QCOMPARE(m_panel->config().intervalSec(), 5.5);
        QCOMPARE(interval->text(), u"5.5"_s);
    }

    void regionLabelsShowWholeNumbers() {
        Config before;
        before.setRegionX(199.9);
        before.setRegionY(-0.4);
        before.setRegionW(-12.7);
        before.setRegionH(1500); // beyond the slider
        openPanel();
        QVERIFY(showsText(u"X: 199"_s));
        QVERIFY(showsText(u"Y: 0"_s));
        QVERIFY(showsText(u"W: -12"_s));
        QVERIFY(showsText(u"H: 1500"_s));
        // Showing is no writing: what the sliders cannot reach stays stored.
        QCOMPARE(m_panel->config().regionW(), -12.7);
        QCOMPARE(m_panel->config().regionH(), 1500.0);

        auto* h = find<QSlider>(m_panel.get(), u"H"_s);
        h->setFocus();
        QTest::keyClick(h, Qt::Key_Left); // the slider stood at its end, 800
        QCOMPARE(m_panel->config().regionH(), 790.0);
        QVERIFY(showsText(u"H: 790"_s));
        QCOMPARE(m_panel->config().regionW(), -12.7);
    }

    void runningShowsEachSignalInItsColour() {
        m_server->enqueueReply({200, R"({"signal":"BUY","rule_name":"R7"})"});
        m_server->enqueueReply({503, R"({"signal":"SELL"})"});
        openPanel();
        fillInForTheServer();
        click(startStop());
        verifyRunningState(true);
        QCOMPARE(text(u"screenshotCount"_s)->text(), u"Screenshots: 0"_s);

        QLabel* signal = text(u"signalText"_s);
        const QString buy = u"BUY"_s + kDot + u"HTTP 200"_s + kDot + u"R7"_s;
        QTRY_COMPARE_WITH_TIMEOUT(signal->text(), buy, kWaitMs);
        QCOMPARE(textColour(signal), panel_style::green());
        QCOMPARE(text(u"screenshotCount"_s)->text(), u"Screenshots: 1"_s);
        QTRY_COMPARE_WITH_TIMEOUT(signalFileText(), QByteArray("BUY"), kWaitMs);

        // A refused upload's word is no live word: dimmed, with the reason under it.
        const QString sell = u"SELL"_s + kDot + u"HTTP 503"_s;
        QTRY_COMPARE_WITH_TIMEOUT(signal->text(), sell, kWaitMs);
        QVERIFY(textColour(signal) != panel_style::red());
        QVERIFY2(
            text(u"stateLine"_s)->text().startsWith(u"The server refused the upload (HTTP 503)"_s),
            qPrintable(text(u"stateLine"_s)->text()));
        QCOMPARE(text(u"screenshotCount"_s)->text(), u"Screenshots: 2"_s);

        QTRY_VERIFY_WITH_TIMEOUT(signal->text().startsWith(u"BUY"_s + kDot), kWaitMs); // cycling
        click(startStop());
        verifyRunningState(false);
        const ReceivedRequest first = m_server->received().first();
        QCOMPARE(first.path, QByteArray("/sovra/analyze"));
    }

    void resetWhileRunningKeepsCapturing() {
        openPanel();
        fillInForTheServer();
        click(startStop());
        verifyRunningState(true);
        const QRectF region = m_panel->region();

        resetSettings();
        QCOMPARE(field(u"Account ID"_s)->text(), QString());
        QCOMPARE(field(u"API Key"_s)->text(), QString());
        QCOMPARE(field(u"Server URL"_s)->text(), Config::defaultServerUrl());
        QCOMPARE(field(u"Interval"_s)->text(), u"3"_s);
        QVERIFY(!startStop()->isEnabled());
        verifyRunningState(true); // nothing stops the capture
        QCoreApplication::processEvents();
        QCOMPARE(field(u"API Key"_s)->text(), QString());
        QVERIFY(!startStop()->isEnabled());
        QCOMPARE(m_panel->region(), region);

        retype(field(u"Account ID"_s), u"again"_s);
        retype(field(u"API Key"_s), u"again"_s);
        QVERIFY(startStop()->isEnabled());
        click(startStop());
        verifyRunningState(false);
    }

    // Reset takes the API key out of the credential store with the settings, so it asks first,
    // names what goes, and resets only when told to: its default (Return), Escape and Keep
    // Settings leave the key in the session's keyring and the settings in the file. Runs as
    // test_content_view_keyring, on the session's own keyring.
    void resetAsksFirst_data() {
        QTest::addColumn<QString>("answer"); // a button's text, or the key Return or Escape
        QTest::addColumn<bool>("resets");
        QTest::newRow("Keep Settings") << u"Keep Settings"_s << false;
        QTest::newRow("Return: the default") << u"Return"_s << false;
        QTest::newRow("Escape") << u"Escape"_s << false;
        QTest::newRow("Reset Settings") << u"Reset Settings"_s << true;
    }

    void resetAsksFirst() {
        QFETCH(QString, answer);
        QFETCH(bool, resets);
        if (!insideIsolatedSession())
            QSKIP("writes the session keyring; runs inside scripts/test");
        const QString service = SecretStore::programService();
        if (!keyring::store(service, u"probe"_s, u"probe"_s))
            QSKIP("no credential store here; test_content_view_keyring runs it with one");
        keyring::clear(service, u"probe"_s);

        openPanel();
        fillInForTheServer();
        QTRY_VERIFY_WITH_TIMEOUT(!SecretStore::shared().isBusy(), kWaitMs);
        QCOMPARE(keyring::lookup(service, u"api_key"_s), std::optional(testApiKey()));
        const QString server = m_server->baseUrl().toString();

        QMessageBox* confirmation = askToReset();
        QVERIFY(confirmation);
        const QString told = confirmation->text() + u" "_s + confirmation->informativeText();
        for (const QString& named : {u"API key"_s, u"credential store"_s, u"server URL"_s,
                                     u"account ID"_s, u"interval"_s, u"region"_s, u"terminals"_s})
            QVERIFY2(told.contains(named), qPrintable(named + u": "_s + told));
        QCOMPARE(confirmation->defaultButton()->text(), u"Keep Settings"_s);
        QCOMPARE(field(u"Account ID"_s)->text(), u"acct-7"_s); // nothing goes while it asks
        if (answer == u"Return"_s || answer == u"Escape"_s) {
            QWidget* focused = confirmation->focusWidget();
            QTest::keyClick(focused ? focused : confirmation,
                            answer == u"Return"_s ? Qt::Key_Return : Qt::Key_Escape);
        } else {
            click(find<QAbstractButton>(confirmation, answer));
        }
        QTRY_VERIFY(!m_panel->resetConfirmation());
        QTRY_VERIFY_WITH_TIMEOUT(!SecretStore::shared().isBusy(), kWaitMs);

        const std::optional<QString> stored = keyring::lookup(service, u"api_key"_s);
        const Config config;
        if (resets) {
            QCOMPARE(stored, std::nullopt);
            QCOMPARE(field(u"API Key"_s)->text(), QString());
            QCOMPARE(field(u"Account ID"_s)->text(), QString());
            QCOMPARE(config.accountID(), QString());
            QCOMPARE(config.serverURL(), Config::defaultServerUrl());
        } else {
            QCOMPARE(stored, std::optional(testApiKey()));
            QCOMPARE(field(u"API Key"_s)->text(), testApiKey());
            QCOMPARE(field(u"Account ID"_s)->text(), u"acct-7"_s);
            QCOMPARE(config.accountID(), u"acct-7"_s);
            QCOMPARE(config.serverURL(), server);
        }
        keyring::clear(service, u"api_key"_s);
    }

    // What the running capture grabs is the rectangle stored in the settings: first the one
    // dragged out with the real pointer over a painted screen, then after a slider moved. The
    // picture's every pixel differs, so a shifted grab shows; at any display scale (the suite
    // runs again under QT_SCALE_FACTOR=2) one pixel per point of that area is sent.
    void startGrabsTheStoredRectangle() {
        if (!insideIsolatedSession())
            QSKIP("paints over the whole screen; runs inside scripts/test");
        X11ScreenPainter painter;
        QVERIFY2(painter.problem().isEmpty(), qPrintable(painter.problem()));
        const QImage picture = pictures::unique(painter.screenSize());
        painter.paint(picture);
        openPanel();
        fillInForTheServer();
        // The screen to drag on: the first, or the one SOVRA_TEST_SCREEN numbers (from 0).
        const QList<QScreen*> screens = QGuiApplication::screens();
        const qsizetype chosen = qEnvironmentVariableIntValue("SOVRA_TEST_SCREEN");
        QVERIFY2(chosen < screens.size(), "the display has fewer screens than SOVRA_TEST_SCREEN");
        QScreen* screen = screens[chosen];
        const double scale = screen->devicePixelRatio();
        // The screen's top-left corner in the X server's pixels.
        const QPoint origin = (QPointF(screen->geometry().topLeft()) * scale).toPoint();

        click(button(u"Select Region with Mouse"_s));
        QTRY_VERIFY_WITH_TIMEOUT(m_panel->picker(), kWaitMs);
        QVERIFY(!m_panel->isVisible()); // stepped aside for the picture
        RegionPickerWindow* window = m_panel->picker()->windowOn(screen);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(window->isFrozen());
        // In the screen's pixels, right of the panel's usual place.
        const QPoint from(700, 200);
        const QPoint to(1100, 460);
        const auto at = [&](QPoint pixel) {
            pixel += origin;
            return QStringList{QString::number(pixel.x()), QString::number(pixel.y())};
        };
        QVERIFY(xdotool(QStringList{u"mousemove"_s} + at(from) +
                        QStringList{u"mousedown"_s, u"1"_s} + QStringList{u"mousemove"_s} +
                        at(from + QPoint(60, 40)) + QStringList{u"mousemove"_s} + at(to) +
                        QStringList{u"mouseup"_s, u"1"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(!m_panel->picker(), kWaitMs);
        QTRY_VERIFY(m_panel->isVisible()); // back again
        // Qt hands the pointer's position over in whole points.
        const auto toPoints = [scale](QPoint pixel) {
            return QPointF(std::round(pixel.x() / scale), std::round(pixel.y() / scale));
        };
        const QRectF points(toPoints(from), toPoints(to));
        QCOMPARE(m_panel->config().regionRect(), points);
        QCOMPARE(m_panel->config().regionDisplay(), screen->name());
        QVERIFY(showsText(u"X: "_s + pointsText(points.x())));

        // The part of the picture under the area (widened outward to whole pixels), at one pixel
        // per point.
        const auto sent = [&](const QRectF& area) {
            const QPoint topLeft(int(std::floor(area.left() * scale)),
                                 int(std::floor(area.top() * scale)));
            const QPoint bottomRight(int(std::ceil((area.left() + area.width()) * scale)),
                                     int(std::ceil((area.top() + area.height()) * scale)));
            const QImage part =
                picture.copy(QRect(origin + topLeft, origin + bottomRight - QPoint(1, 1)));
            // A grab's pixel size: the size in points, cut toward zero.
            const QSize size(int(area.width()), int(area.height()));
            return part.size() == size
                       ? part
                       : part.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        };
        // Before Start the preview shows what the picked rectangle will send.
        FramePreview* preview = m_panel->preview();
        QTRY_COMPARE_WITH_TIMEOUT(preview->frame().convertToFormat(QImage::Format_RGB32),
                                  sent(points), kWaitMs);
        QTRY_VERIFY(!preview->pixmap().isNull());

        const auto uploads = [&](const QRectF& area) {
            click(startStop());
            m_panel->hide(); // what it covers of the painted screen shows again
            QTRY_COMPARE_WITH_TIMEOUT(lastUpload(), sent(area), kWaitMs);
            // The preview is decoded from the very bytes the server received.
            QTRY_COMPARE_WITH_TIMEOUT(preview->frame().convertToFormat(QImage::Format_RGB32),
                                      lastUpload(), kWaitMs);
            m_panel->show();
            QVERIFY(QTest::qWaitForWindowExposed(m_panel.get()));
            click(startStop());
        };
        uploads(points);

        // A click on the thumbnail shows the frame at full size.
        QTest::mouseClick(preview, Qt::LeftButton);
        QVERIFY(preview->fullSizeWindow());
        QVERIFY(QTest::qWaitForWindowExposed(preview->fullSizeWindow()));
        const QList<QLabel*> shown = preview->fullSizeWindow()->findChildren<QLabel*>();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first()->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
                 preview->frame().convertToFormat(QImage::Format_RGB32));
        preview->fullSizeWindow()->close();

        auto* x = find<QSlider>(m_panel.get(), u"X"_s);
        x->setFocus();
        QTest::keyClick(x, Qt::Key_Home);
        QTest::keyClick(x, Qt::Key_PageUp);
        QTest::keyClick(x, Qt::Key_PageUp);
        for (int i = 0; i < 5; ++i)
            QTest::keyClick(x, Qt::Key_Right);
        QVERIFY(showsText(u"X: 250"_s));
        const QRectF moved(250, points.y(), points.width(), points.height());
        QCOMPARE(m_panel->config().regionRect(), moved);
        uploads(moved);
    }

    // Start checks the stored rectangle against its display as the window system shows it now.
    void startChecksTheRegionAgainstItsDisplay_data() {
        QTest::addColumn<bool>("onTheScreen"); // else a display that is not connected
        QTest::addColumn<QRectF>("region");
        QTest::addColumn<bool>("runs");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("warning");
        const QString outside =
            u"The capture region lies entirely outside the screen. Select the region again."_s;
        const QString partly =
            u"Part of the capture region lies outside the screen; that part is sent black."_s;
        QTest::newRow("inside") << true << QRectF(10, 10, 100, 80) << true << QString()
                                << QString();
        QTest::newRow("over the left edge")
            << true << QRectF(-50, 10, 100, 80) << true << QString() << partly;
        QTest::newRow("dragged up-left over the top")
            << true << QRectF(60, 30, -50, -60) << true << QString() << partly;
        QTest::newRow("wholly left")
            << true << QRectF(-200, 10, 100, 80) << false << outside << QString();
        QTest::newRow("wholly below")
            << true << QRectF(10, 5000, 100, 80) << false << outside << QString();
        QTest::newRow("display not connected")
            << false << QRectF(10, 10, 100, 80) << false
            << u"The display \"HDMI-9\" is not connected. Select the region again."_s << QString();
    }

    void startChecksTheRegionAgainstItsDisplay() {
        QFETCH(bool, onTheScreen);
        QFETCH(QRectF, region);
        QFETCH(bool, runs);
        QFETCH(QString, error);
        QFETCH(QString, warning);
        Config before;
        before.setRegionX(region.x());
        before.setRegionY(region.y());
        before.setRegionW(region.width());
        before.setRegionH(region.height());
        before.setRegionDisplay(onTheScreen ? QGuiApplication::screens().first()->name()
                                            : u"HDMI-9"_s);
        openPanel();
        fillInForTheServer();
        click(startStop());
        verifyRunningState(runs);
        QCOMPARE(!text(u"errorMessage"_s)->isHidden(), !error.isEmpty());
        QCOMPARE(m_panel->capture().errorMessage(), error);
        QCOMPARE(!text(u"regionWarning"_s)->isHidden(), !warning.isEmpty());
        QCOMPARE(m_panel->capture().warningMessage(), warning);
        if (!warning.isEmpty())
            QCOMPARE(textColour(text(u"regionWarning"_s)), panel_style::warning());
        if (runs)
            click(startStop());
        if (!runs)
            QVERIFY(m_server->received().isEmpty()); // no tick ran
    }

    void captureFailureShowsInRed() {
        Config before;
        before.setRegionW(1e9); // more than any grab can take
        openPanel();
        fillInForTheServer();
        QLabel* error = text(u"errorMessage"_s);
        QVERIFY(error->isHidden());
        click(startStop());
        QTRY_VERIFY_WITH_TIMEOUT(!error->isHidden(), kWaitMs);
        QCOMPARE(error->text(), m_panel->capture().errorMessage());
        QVERIFY(error->text().startsWith(u"Screen capture failed: "_s));
        QCOMPARE(textColour(error), panel_style::red());
        click(startStop());
        click(startStop()); // a new Start clears it
        QVERIFY(error->isHidden());
        click(startStop());
    }

    // A broken or hostile server answers with texts of megabytes (under the reply cap, so they are
    // read). The panel shows them cut, never lays them out whole, and keeps turning meanwhile;
    // the normal reply after each is shown as usual. The server runs on a thread of its own, so
    // the heartbeat measures the panel alone.
    void hugeRepliesAreShownCutWithoutFreezing_data() {
        QTest::addColumn<QByteArray>("huge");
        QTest::addColumn<bool>("registry"); // the registry exchange instead of the analyze one
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("hugeShown");
        QTest::addColumn<QString>("normalShown");

        const QByteArray megabytes(5 * 1024 * 1024, 'x');
        const QString cut = QString(200, u'x') + u"\u2026"_s;
        // Every analyze reply but the huge one is the server's own: BUY, by the rule "local-cycle".
        const QString normalShown = u"BUY"_s + kDot + u"HTTP 200"_s + kDot + u"local-cycle"_s;
        QTest::newRow("5 MiB signal")
            << "{\"signal\":\"" + megabytes + "\",\"rule_name\":\"R1\"}" << false << u"signalText"_s
            << cut + kDot + u"HTTP 200"_s + kDot + u"R1"_s << normalShown;
        QTest::newRow("5 MiB rule name")
            << "{\"signal\":\"SELL\",\"rule_name\":\"" + megabytes + "\"}" << false
            << u"signalText"_s << u"SELL"_s + kDot + u"HTTP 200"_s + kDot + cut << normalShown;

        QByteArray pairs = R"({"indicators_required":true,"pairs":[)";
        for (int i = 0; i < 100000; ++i)
            pairs += (i ? ",\"P" : "\"P") + QByteArray::number(i) + '"';
        pairs += "]}";
        const QString registry = u"Registry HTTP 200"_s + kDot + u"tradeable pairs: %1"_s + kDot +
                                 u"indicators_required=true"_s;
        QTest::newRow("registry of 100000 pairs")
            << pairs << true << u"registrySummary"_s << registry.arg(100000)
            << registry.arg(4); // the server's own four pairs
    }

    void hugeRepliesAreShownCutWithoutFreezing() {
        QFETCH(QByteArray, huge);
        QFETCH(bool, registry);
        QFETCH(QString, label);
        QFETCH(QString, hugeShown);
        QFETCH(QString, normalShown);

        LocalServerOptions options;
        options.signalCycle = {u"BUY"_s};
        LocalServerThread server(options);
        QVERIFY(server.isListening());
        server.run([&](LocalAnalysisServer& local) { local.enqueueReply({200, huge}); });
        openPanel();
        fillInForTheServer();
        retype(field(u"Server URL"_s), server.url().toString());
        QLabel* shown = text(label);

        // Uploads overlap when a reply takes longer than the interval, and the latest to arrive
        // is shown: every text the label takes is kept, in order.
        QStringList seen;
        const auto record = [&] { seen.append(shown->text()); };
        if (registry)
            connect(&m_panel->capture().bridge(), &TradeBridge::registrySummaryChanged, this,
                    record);
        else
            connect(&m_panel->capture(), &CaptureService::lastSignalChanged, this, record);

        GuiHeartbeat heartbeat;

        if (registry)
            m_panel->capture().bridge().loadRegistry(m_panel->config());
        else
            click(startStop());
        QTRY_VERIFY_WITH_TIMEOUT(seen.contains(hugeShown), kWaitMs);
        const int beatsUntilHuge = heartbeat.beats(); // the panel turned while the reply was read
        if (registry)
            m_panel->capture().bridge().loadRegistry(m_panel->config());
        QTRY_VERIFY_WITH_TIMEOUT(seen.lastIndexOf(normalShown) > seen.indexOf(hugeShown), kWaitMs);
        if (!registry)
            click(startStop());
        heartbeat.stop();

        QVERIFY(beatsUntilHuge > 0);
        for (const QString& text : seen)
            QVERIFY2(text.size() <= hugeShown.size(), qPrintable(text.left(300)));
        QCOMPARE(signalFileText(), registry ? QByteArray("<missing>") : QByteArray("BUY"));
        qInfo("%d heartbeats, longest GUI gap %lld ms", heartbeat.beats(),
              heartbeat.longestGapMs());
        // A sanity bound only: laying out a huge text whole stalls the panel for seconds.
        QVERIFY2(heartbeat.longestGapMs() < 1000, "the GUI thread stalled");
    }

    void keyWarningShowsWhenTheKeyCannotBeSaved() {
        openPanel();
        QLabel* warning = text(u"keyWarning"_s);
        retype(field(u"API Key"_s), u"unsaved"_s);
        // This suite has no credential store, so the key cannot be kept.
        QTRY_VERIFY_WITH_TIMEOUT(!SecretStore::shared().warning().isEmpty(), kWaitMs);
        QTRY_VERIFY(!warning->isHidden());
        QCOMPARE(warning->text(), SecretStore::shared().warning());
    }

    // A server that stops answering shows in the line under the word, which the next answer
    // removes; the time of the last good answer stays beside the count.
    void stateLineWhileTheServerIsSilent() {
        Config().setNoReplyAfterSec(1.0);
        m_server->enqueueReply({200, R"({"signal":"BUY"})"});
        for (int i = 0; i < CaptureService::kMaxCyclesInFlight; ++i)
            m_server->enqueueReply({200, R"({"signal":"SELL"})", "application/json", 4000ms});
        openPanel();
        QVERIFY(text(u"lastGoodReply"_s)->text().isEmpty());
        fillInForTheServer();
        click(startStop());
        QTRY_VERIFY_WITH_TIMEOUT(text(u"lastGoodReply"_s)->text().startsWith(u"Last good reply "_s),
                                 kWaitMs);
        QLabel* line = text(u"stateLine"_s);
        QTRY_VERIFY_WITH_TIMEOUT(line->text().startsWith(u"No answer from the server for "_s),
                                 kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(line->text().isEmpty(), kWaitMs);
        click(startStop());
    }

    void startWithStoredSettings_data() {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("starts");
        QTest::newRow("complete") << u"acct"_s << testApiKey() << true;
        QTest::newRow("no account") << QString() << testApiKey() << false;
        QTest::newRow("no key") << u"acct"_s << QString() << false;
    }

    // As pressing Start when it can; otherwise the panel says why, until the user starts.
    void startWithStoredSettings() {
        QFETCH(QString, account);
        QFETCH(QString, key);
        QFETCH(bool, starts);
        Config stored;
        stored.setServerURL(m_server->baseUrl().toString());
        stored.setAccountID(account);
        stored.setApiKey(key);
        openPanel();
        const QString notice = u"Not started: something is missing."_s;
        QCOMPARE(m_panel->startWithStoredSettings(notice), starts);
        verifyRunningState(starts);
        QCOMPARE(!text(u"errorMessage"_s)->isHidden(), !starts);
        if (starts) {
            click(startStop());
            return;
        }
        QCOMPARE(text(u"errorMessage"_s)->text(), notice);
        retype(field(u"Account ID"_s), u"acct"_s);
        retype(field(u"API Key"_s), testApiKey());
        click(startStop());
        verifyRunningState(true);
        QVERIFY(text(u"errorMessage"_s)->isHidden());
        click(startStop());
    }

    // A new user chooses a terminal found in a Wine prefix and one whose Files folder is blocked:
    // the word reaches the first and the program's own file, the second shows in red.
    void signalReachesChosenTerminalsAndFailuresShow() {
        const QString wine = makeTerminal(u".wine"_s);
        const QString blocked = makeTerminal(u"Games/mt5"_s);
        QFile file(blocked + u"/Files"_s);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        m_server->enqueueReply({200, R"({"signal":"SELL"})"});
        openPanel();
        fillInForTheServer();

        click(button(u"Preferences\u2026"_s));
        QTRY_VERIFY(m_panel->preferences());
        auto* list = m_panel->preferences()->findChild<QListWidget*>(u"terminals"_s);
        QTRY_COMPARE_WITH_TIMEOUT(list->count(), 2, kWaitMs);
        for (int row = 0; row < 2; ++row) {
            list->setFocus();
            list->setCurrentRow(row);
            QTest::keyClick(list, Qt::Key_Space);
        }
        m_panel->preferences()->close();

        QLabel* failure = text(u"signalFailure"_s);
        QVERIFY(failure->isHidden());
        click(startStop());
        QTRY_COMPARE_WITH_TIMEOUT(signalFileText(wine + u"/Files/sovra_signal.txt"_s),
                                  QByteArray("SELL"), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(signalFileText(), QByteArray("SELL"), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!failure->isHidden(), kWaitMs);
        click(startStop());
        QCOMPARE(failure->text(), u"Signal not written (Not a directory): ~/Games/mt5/drive_c/"_s
                                  u"users/trader/AppData/Roaming/MetaQuotes/Terminal/Common/"_s
                                  u"Files"_s);
        QCOMPARE(textColour(failure), panel_style::red());
        QVERIFY(text(u"signalText"_s)->text().startsWith(u"SELL"_s));
    }

    // A journal that is no database any more is kept aside and said so in red; the capture runs.
    void aDamagedJournalShowsInRed() {
        const QString path = Journal::defaultPath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile garbage(path);
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(4096, '\x5a'));
        garbage.close();
        openPanel();
        QLabel* problem = text(u"journalProblem"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!problem->isHidden(), kWaitMs);
        QVERIFY2(problem->text().contains(u"damaged"_s), qPrintable(problem->text()));
        QCOMPARE(textColour(problem), panel_style::red());
        QVERIFY(QFile::exists(path)); // a new one started in its place
        m_panel.reset();
        for (const QFileInfo& kept :
             QDir(QFileInfo(path).absolutePath()).entryInfoList(QDir::Files))
            QFile::remove(kept.filePath());
    }

    // The warning follows the typed address and Reset.
    void plainHttpToAnotherMachineWarns() {
        openPanel();
        QLabel* warning = text(u"plainHttpWarning"_s);
        QVERIFY(warning->isHidden());
        retype(field(u"Server URL"_s), u"http://192.168.1.20:8080/"_s); // typed, never contacted
        QVERIFY(!warning->isHidden());
        QCOMPARE(warning->text(),
                 u"Plain http to another machine: the API key travels unencrypted."_s);
        retype(field(u"Server URL"_s), u"http://127.0.0.1:8080/"_s);
        QVERIFY(warning->isHidden());
        retype(field(u"Server URL"_s), u"http://10.0.0.2/"_s);
        resetSettings();
        QVERIFY(warning->isHidden());
    }

    void everyNoticeFitsInTheWindow() {
        const QString blocked = makeTerminal(u".wine"_s);
        QFile file(blocked + u"/Files"_s);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        Config before;
        before.setTerminalFolders({QFile::encodeName(blocked)});
        openPanel();
        fillInForTheServer();
        click(startStop()); // a frame for the failure line, then one that cannot be grabbed
        QTRY_VERIFY_WITH_TIMEOUT(!text(u"signalFailure"_s)->isHidden(), kWaitMs);
        click(startStop());
        before.setRegionW(1e9);
        click(startStop());
        click(button(u"Color Guide"_s));
        QTRY_VERIFY_WITH_TIMEOUT(m_panel->colorGuide(), kWaitMs);
        m_panel->colorGuide()->close();
        QTRY_VERIFY_WITH_TIMEOUT(!text(u"registrySummary"_s)->isHidden(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!text(u"errorMessage"_s)->isHidden(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!text(u"keyWarning"_s)->isHidden(), kWaitMs);
        click(startStop());
        retype(field(u"Server URL"_s), u"http://192.168.1.20:8080/"_s); // typed, never contacted
        for (const QString& line : {u"errorMessage"_s, u"signalFailure"_s, u"keyWarning"_s,
                                    u"plainHttpWarning"_s, u"registrySummary"_s})
            QVERIFY2(!text(line)->isHidden(), qPrintable(line));

        // One line for them all: the first, a count of the rest, and all of them on a click.
        NoticeList* notices = m_panel->findChild<NoticeList*>();
        QVERIFY(notices);
        const QStringList shown = notices->shownTexts();
        QVERIFY2(shown.size() >= 5, qPrintable(shown.join(u" | "_s)));
        QCOMPARE(notices->headline(), shown.first());
        QCOMPARE(notices->moreText(), u"+%1 more"_s.arg(shown.size() - 1));
        QTest::mouseClick(notices, Qt::LeftButton);
        QTRY_VERIFY(notices->showsAll());
        for (const QString& line : {u"errorMessage"_s, u"signalFailure"_s, u"keyWarning"_s,
                                    u"plainHttpWarning"_s, u"registrySummary"_s})
            QVERIFY2(text(line)->isVisible(), qPrintable(line));
        notices->hideAll();

        // Within a 1366 x 768 laptop screen under a desktop bar and a title bar.
        QCOMPARE(m_panel->size(), QSize(600, 690));
        const QRect inside = m_panel->rect().adjusted(24, 24, -24, -24); // within the padding
        for (QWidget* widget : m_panel->findChildren<QWidget*>()) {
            if (!widget->isVisible() || widget->isWindow())
                continue;
            const QRect placed(widget->mapTo(m_panel.get(), QPoint(0, 0)), widget->size());
            const QString name = QString::fromLatin1(widget->metaObject()->className()) + u" "_s +
                                 announcedName(widget) + u" "_s + widget->objectName() +
                                 u" at %1,%2 %3x%4, needs %5"_s.arg(placed.x())
                                     .arg(placed.y())
                                     .arg(placed.width())
                                     .arg(placed.height())
                                     .arg(widget->minimumSizeHint().height());
            QVERIFY2(inside.contains(placed), qPrintable(name));
            QVERIFY2(widget->height() >= widget->minimumSizeHint().height(), qPrintable(name));
        }
    }
};

SOVRA_TEST_MAIN(QApplication, TestContentView)
#include "test_content_view.moc"
