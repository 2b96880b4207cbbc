// The Preferences options for a program left alone, driven with the mouse: the login entry they
// write in a temporary home, and the notification choice in the settings.
#include "settings/autostart_entry.h"
#include "settings/config.h"
#include "support/test_home.h"
#include "ui/preferences_dialog.h"
#include "ui/unattended_section.h"
#include "ui_driver.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QtTest>
#include <memory>

using namespace Qt::StringLiterals;
using namespace ui_driver;

namespace {

// Clicks the check boxes of a real Preferences dialog and then looks at what was stored: the login
// entry as a file, the other choices in the settings. init wipes both stores before every test and
// data row, and cleanup destroys the dialog after it. Calling openDialog again within a test
// replaces the dialog, which shows whether a choice outlives it. The login entry is waited for
// through startAtLoginSettled, while the other choices are checked right after the click.
constexpr int kWaitMs = 20000;

// Derived from the entry's own path, so the tests clear and block the folder the program really
// writes to.
QString autostartFolder() {
    return QFileInfo(autostart::entryPath()).absolutePath();
}

} // namespace

class TestUnattendedSection : public QObject {
    Q_OBJECT

    Config m_config;
    // Declared after m_config and so destroyed before it, as the dialog is built on that object.
    std::unique_ptr<PreferencesDialog> m_dialog;

    // The previous dialog is destroyed here, so pointers to its boxes or section must not be used
    // afterwards. A failed QVERIFY leaves only this helper, not the test that called it.
    void openDialog() {
        m_dialog = std::make_unique<PreferencesDialog>(m_config);
        m_dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_dialog.get()));
    }
    // Looks in the current dialog on each call, so ask again after openDialog and do not keep the
    // pointer.
    QCheckBox* box(const QString& name) const { return find<QCheckBox>(m_dialog.get(), name); }
    UnattendedSection* section() const { return m_dialog->findChild<UnattendedSection*>(); }

private Q_SLOTS:
    void init() {
        TestHome::clearSettings();
        QDir(autostartFolder()).removeRecursively();
        // The failed-write test leaves a plain file where the folder belongs. The line above
        // removes a folder, this one such a file, and whichever does not apply changes nothing.
        QFile::remove(autostartFolder());
    }

    void cleanup() { m_dialog.reset(); }

    // Ticking writes the entry that runs the program with --start; unticking removes it. A dialog
    // opened later shows what the file says.
    void startAtLoginWritesAndRemovesTheEntry() {
        openDialog();
        QCheckBox* login = box(u"Start capturing at login"_s);
        QVERIFY(login);
        QVERIFY(!login->isChecked());
        // The spy has to exist before the click, or a signal sent at once would be missed.
        QSignalSpy settled(section(), &UnattendedSection::startAtLoginSettled);

        click(login);
        QTRY_COMPARE_WITH_TIMEOUT(settled.count(), 1, kWaitMs);
        QVERIFY(autostart::isEnabled());
        QVERIFY(login->isChecked());
        QFile entry(autostart::entryPath());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        // The line breaks on both sides make this match a complete Exec line and not part of a
        // longer one.
        QVERIFY(entry.readAll().contains(
            "\nExec=" + autostart::execLine(autostart::programReference())->toUtf8() + "\n"));
        QVERIFY(section()->problem().isEmpty());

        openDialog();
        QVERIFY(box(u"Start capturing at login"_s)->isChecked());
        // The first spy listens to the section of the dialog that was just replaced, so the new
        // section needs its own.
        QSignalSpy settledAgain(section(), &UnattendedSection::startAtLoginSettled);
        click(box(u"Start capturing at login"_s));
        QTRY_COMPARE_WITH_TIMEOUT(settledAgain.count(), 1, kWaitMs);
        QVERIFY(!autostart::isEnabled());
        QVERIFY(!box(u"Start capturing at login"_s)->isChecked());
    }

    // The entry cannot be written: the box stays clear, the dialog says why, the blocking file
    // is left alone.
    void aFailedWriteIsShownAndLosesNothing() {
        QDir().mkpath(QFileInfo(autostartFolder()).absolutePath());
        // A file in the folder's place makes the write fail for any user, even one whom missing
        // permissions would not stop.
        QFile blocker(autostartFolder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.write("mine");
        blocker.close();

        openDialog();
        QSignalSpy settled(section(), &UnattendedSection::startAtLoginSettled);
        click(box(u"Start capturing at login"_s));
        // The signal is expected after a failure too, so it marks the end of the attempt and not
        // its success.
        QTRY_COMPARE_WITH_TIMEOUT(settled.count(), 1, kWaitMs);
        QVERIFY(!box(u"Start capturing at login"_s)->isChecked());
        QLabel* problem = label(m_dialog.get(), u"unattendedProblem"_s);
        QVERIFY(problem->isVisible());
        QVERIFY2(problem->text().contains(autostartFolder()), qPrintable(problem->text()));
        QVERIFY(blocker.open(QIODevice::ReadOnly));
        QCOMPARE(blocker.readAll(), "mine"_ba);
    }

    void choiceIsStored_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("atFirst");
        QTest::newRow("notifications")
            << u"Notify when the signal changes"_s << u"notify_on_change"_s << false;
        QTest::newRow("failure notifications")
            << u"Notify when the signal relay stops working"_s << u"notify_on_failure"_s << true;
        QTest::newRow("tray") << u"Keep running in the tray when the window is closed"_s
                              << u"keep_running_in_tray"_s << false;
    }

    // As the settings have it at first; a click stores the choice, which a dialog opened later
    // shows.
    void choiceIsStored() {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QFETCH(bool, atFirst);
        // Maps the row's key to its getter. Any key other than the first two reads the tray
        // option, so a new row needs its own branch here.
        const auto stored = [&key](const Config& config) {
            return key == u"notify_on_change"_s    ? config.notifyOnChange()
                   : key == u"notify_on_failure"_s ? config.notifyOnFailure()
                                                   : config.keepRunningInTray();
        };
        openDialog();
        QCheckBox* option = box(text);
        QVERIFY(option);
        QCOMPARE(option->isChecked(), atFirst);
        click(option);
        QCOMPARE(stored(m_config), !atFirst);
        // The stored text is the opposite of the first value: notify_on_failure starts as true, so
        // one click must leave "notify_on_failure=false".
        QVERIFY(TestHome::settingsText().contains(key.toUtf8() + (atFirst ? "=false" : "=true")));
        openDialog();
        QCOMPARE(box(text)->isChecked(), !atFirst);
        click(box(text));
        // A new Config is read in place of m_config, so the value has to come from the stored
        // settings. The second click has brought it back to where it began.
        QCOMPARE(stored(Config()), atFirst);
    }
};

// The dialog is made of widgets, which need a full QApplication.
SOVRA_TEST_MAIN(QApplication, TestUnattendedSection)
#include "test_unattended_section.moc"
