// The Preferences dialog's Terminals section on the Xvfb display, with fake Wine prefixes in the
// suite's temporary home.
#include "settings/config.h"
#include "support/test_home.h"
#include "terminals/signal_file.h"
#include "ui/panel_style.h"
#include "ui/preferences_dialog.h"
#include "ui/terminals_section.h"
#include "ui_driver.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QListWidget>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

using namespace Qt::StringLiterals;
using namespace ui_driver;

namespace {

// Upper limit in milliseconds for the folder search to report; a wait ends as soon as the signal
// arrives.
constexpr int kWaitMs = 20000;

// Returns bytes in the file system's encoding, because the settings hold folders as QByteArray and
// the tests compare them byte for byte.
QByteArray homePath(const QString& relative) {
    return QFile::encodeName(QDir::homePath() + u"/"_s + relative);
}

// Creates only the directory chain, with no files in it. For the prefix ".wine" and the default
// user that is ~/.wine/drive_c/users/trader/AppData/Roaming/MetaQuotes/Terminal/Common, and the
// absolute path comes back in the form the settings store.
QByteArray makeTerminal(const QString& prefix, const QString& user = u"trader"_s) {
    const QString common =
        prefix + u"/drive_c/users/"_s + user + u"/AppData/Roaming/MetaQuotes/Terminal/Common"_s;
    QDir().mkpath(QDir::homePath() + u"/"_s + common);
    return homePath(common);
}

// Folds each item's check state and text into one string, so a single comparison covers order,
// labels and boxes.
QStringList rows(const QListWidget* list) {
    QStringList shown;
    for (int row = 0; row < list->count(); ++row) {
        const QListWidgetItem* item = list->item(row);
        shown.append((item->checkState() == Qt::Checked ? u"[x] "_s : u"[ ] "_s) + item->text());
    }
    return shown;
}

} // namespace

class TestTerminalsSection : public QObject {
    Q_OBJECT

    std::unique_ptr<PreferencesDialog> m_dialog;
    // Belongs to m_dialog, which deletes it as its child; it must not be used once the dialog is
    // reset.
    TerminalsSection* m_section = nullptr;

    // Returns once the section has reported its search, so callers can read the list straight
    // away.
    void openDialog(Config& config) {
        m_dialog = std::make_unique<PreferencesDialog>(config);
        m_section = m_dialog->findChild<TerminalsSection*>();
        QVERIFY(m_section);
        // The spy is connected before the dialog is shown, since the search may finish while the
        // window is still being exposed.
        QSignalSpy searched(m_section, &TerminalsSection::searched);
        m_dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_dialog.get()));
        // wait() only notices a new emission, so a signal that has already arrived is checked
        // first; otherwise this would time out.
        QVERIFY(!searched.isEmpty() || searched.wait(kWaitMs));
    }

    // Flips the box by keyboard, as a user would. The row is the position in the list as shown,
    // not in the stored folders.
    void toggle(int row) {
        QListWidget* list = m_section->list();
        list->setFocus();
        list->setCurrentRow(row);
        QTest::keyClick(list, Qt::Key_Space);
    }

private Q_SLOTS:
    // Also runs before each data row of addFolder. The home is shared by all tests here, so a
    // prefix left by one would turn up in the next one's search.
    void init() {
        TestHome::clearSettings();
        for (const QString& folder : {u".wine"_s, u"Games"_s, u"elsewhere"_s, u"Library"_s})
            QDir(QDir::homePath() + u"/"_s + folder).removeRecursively();
    }

    void cleanup() {
        m_dialog.reset();
        m_section = nullptr;
    }

    void foundTerminalsAreListedAndChosenWithTheirBoxes() {
        const QByteArray wine = makeTerminal(u".wine"_s);
        // The accented user name checks that a path beyond ASCII survives the trip from file name
        // to label, tooltip and settings.
        const QByteArray lutris = makeTerminal(u"Games/mt5"_s, u"Jos\u00E9"_s);
        Config config;
        openDialog(config);

        QListWidget* list = m_section->list();
        // The label shortens the path to prefix and user; the full path is left to the tooltip.
        QCOMPARE(rows(list), (QStringList{u"[ ] ~/.wine  (user trader)"_s,
                                          u"[ ] ~/Games/mt5  (user Jos\u00E9)"_s}));
        QCOMPARE(toolTipShown(list->item(1)->toolTip()), QString::fromUtf8(lutris));
        QCOMPARE(m_section->status()->text(), u"2 terminals found in Wine prefixes."_s);
        const auto* own = m_dialog->findChild<QAbstractButton*>(u"alwaysWritten"_s);
        QVERIFY(own->isChecked());
        QVERIFY(!own->isEnabled());
        QVERIFY(
            own->text().startsWith(u"~/Library/Application Support/MetaQuotes/Terminal/Common"_s));

        // Checked bottom row first, to show that the settings keep the order of choosing: lutris
        // then wine, although the list shows wine first. Unchecking row 1 then leaves wine alone.
        toggle(1);
        toggle(0);
        QCOMPARE(config.terminalFolders(), (QList<QByteArray>{lutris, wine}));
        toggle(1);
        QCOMPARE(config.terminalFolders(), QList<QByteArray>{wine});

        // A new dialog shows the stored choice.
        m_dialog.reset();
        openDialog(config);
        QCOMPARE(rows(m_section->list()), (QStringList{u"[x] ~/.wine  (user trader)"_s,
                                                       u"[ ] ~/Games/mt5  (user Jos\u00E9)"_s}));
    }

    // A chosen folder that is gone stays listed, marked missing, until the user unchecks it.
    void chosenFolderThatIsGoneShowsAsMissing() {
        const QByteArray found = makeTerminal(u".wine"_s);
        const QByteArray gone = homePath(u"elsewhere/Common"_s);
        Config config;
        config.setTerminalFolders({gone, found});
        openDialog(config);
        QListWidget* list = m_section->list();
        // The found terminal is listed first even though the missing folder is stored first.
        QCOMPARE(rows(list), (QStringList{u"[x] ~/.wine  (user trader)"_s,
                                          u"[x] ~/elsewhere/Common  (missing)"_s}));
        QCOMPARE(list->item(1)->foreground().color(), panel_style::red());
        // Opening the dialog neither drops the missing folder nor reorders the stored ones.
        QCOMPARE(config.terminalFolders(), (QList<QByteArray>{gone, found}));
        toggle(1);
        QCOMPARE(config.terminalFolders(), QList<QByteArray>{found});
    }

    // What "Add folder…" makes of the folder picked; a bad pick says why and changes nothing.
    void addFolder_data() {
        QTest::addColumn<QString>("picked"); // relative to the home
        QTest::addColumn<QString>("added");  // empty: nothing added
        QTest::addColumn<QString>("status");
        QTest::newRow("a common folder")
            << u"elsewhere/Common"_s << u"elsewhere/Common"_s << u"Added ~/elsewhere/Common."_s;
        // A trailing Files, with or without a slash after it, is cut off, so the Common folder
        // above it is what gets stored.
        QTest::newRow("its Files folder") << u"elsewhere/Common/Files/"_s << u"elsewhere/Common"_s
                                          << u"Added ~/elsewhere/Common."_s;
        QTest::newRow("a folder that does not exist")
            << u"elsewhere/nothing"_s << QString()
            << u"~/elsewhere/nothing is not a folder that can be used; nothing was added."_s;
        // The test creates this file, so the pick is refused for not being a directory rather than
        // for not existing.
        QTest::newRow("a file") << u"elsewhere/Common/Files/sovra_signal.txt"_s << QString()
                                << u"~/elsewhere/Common/Files/sovra_signal.txt is not a folder "
                                   u"that can be used; nothing was added."_s;
        QTest::newRow("the program's own folder")
            << u"Library/Application Support/MetaQuotes/Terminal/Common/Files"_s << QString()
            << u"~/Library/Application Support/MetaQuotes/Terminal/Common is always written; "
               u"nothing was added."_s;
    }

    void addFolder() {
        QFETCH(QString, picked);
        QFETCH(QString, added);
        QFETCH(QString, status);
        QDir home = QDir::home();
        QVERIFY(home.mkpath(u"elsewhere/Common/Files"_s));
        QVERIFY(home.mkpath(u"Library/Application Support/MetaQuotes/Terminal/Common/Files"_s));
        QFile file(home.filePath(u"elsewhere/Common/Files/sovra_signal.txt"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Stored but never created. It shows that a pick is appended after earlier choices and
        // that a refused one leaves them alone.
        const QByteArray kept = homePath(u"kept/Common"_s);
        Config config;
        config.setTerminalFolders({kept});
        openDialog(config);

        // The chooser the button opens, driven as a user would.
        click(find<QAbstractButton>(m_dialog.get(), u"Add folder\u2026"_s));
        QFileDialog* chooser = nullptr;
        // The lookup is repeated until the chooser exists; the extra parentheses keep the
        // assignment a single condition inside the macro.
        QTRY_VERIFY((chooser = m_section->findChild<QFileDialog*>(u"folderChooser"_s)));
        QVERIFY(chooser->testOption(QFileDialog::ShowDirsOnly));
        // Closed without choosing; the pick is handed to addFolder directly instead.
        chooser->close();

        m_section->addFolder(homePath(picked));
        QCOMPARE(m_section->status()->text(), status);
        QList<QByteArray> expected{kept};
        if (!added.isEmpty())
            expected.append(homePath(added));
        QCOMPARE(config.terminalFolders(), expected);
        m_section->addFolder(homePath(picked)); // twice is once
        QCOMPARE(config.terminalFolders(), expected);
        // No Wine prefix exists in this test, so the list holds just the stored folders: two after
        // an accepted pick, one after a refused one.
        QCOMPARE(m_section->list()->count(), expected.size());
    }
};

SOVRA_TEST_MAIN(QApplication, TestTerminalsSection)
#include "test_terminals_section.moc"
