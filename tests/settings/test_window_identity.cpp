// The stored form of the window a region is anchored to: what reads back, and what a hand-edited
// or damaged setting gives instead.
#include "settings/window_identity.h"

#include <QtTest>

using namespace Qt::StringLiterals;

// Checks the text form of WindowIdentity with tables: a _data function fills the rows, and the
// function it is named after runs once per row. What windowIdentityText writes must come back
// equal from readWindowIdentity, while readAnchorIdentity also takes a bare id. Both readers
// return either an identity or a WindowIdentityError, and the bad-text tests look for a fragment
// of the error's message. The metatype declaration serves the tables' WindowIdentity columns.
Q_DECLARE_METATYPE(WindowIdentity)

namespace {

// The sample the tables start from; rows copy it and change single fields.
WindowIdentity chart() {
    WindowIdentity identity;
    identity.display = u":0"_s;
    identity.id = 0x1e00007;
    identity.instanceName = u"terminal64.exe"_s;
    identity.className = u"terminal64.exe"_s;
    // Quotes, a comma and a non-ASCII letter make the round trip depend on correct escaping.
    identity.title = u"EURUSD,H1 \"live\" \u00E9"_s;
    return identity;
}

} // namespace

class TestWindowIdentity : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsBackWhatWasWritten_data() {
        QTest::addColumn<WindowIdentity>("identity");
        QTest::newRow("x11 window") << chart();
        WindowIdentity byName = chart();
        // Zero stands for no id, so the names alone must carry this identity through.
        byName.id = 0;
        QTest::newRow("known by class and title only") << byName;
        WindowIdentity largest = chart();
        // All 32 bits set: a conversion through a signed or narrower type would lose it.
        largest.id = 0xffffffffu;
        QTest::newRow("largest id") << largest;
        WindowIdentity portal;
        // Everything else stays at its default, so the system is what this row has to preserve.
        portal.system = WindowIdentity::System::Portal;
        QTest::newRow("portal") << portal;
    }

    void readsBackWhatWasWritten() {
        QFETCH(WindowIdentity, identity);
        const QString text = windowIdentityText(identity);
        QVERIFY2(!text.contains(u'\n'), qPrintable(text)); // one line in the settings file
        const auto read = readWindowIdentity(text);
        // Checked before std::get, which throws when the variant holds the other alternative.
        QVERIFY(std::holds_alternative<WindowIdentity>(read));
        QVERIFY(std::get<WindowIdentity>(read) == identity);
    }

    void badTextSaysWhy_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("why");
        QTest::newRow("empty") << QString() << u"the setting is empty"_s;
        QTest::newRow("blank") << u"   "_s << u"the setting is empty"_s;
        QTest::newRow("garbage") << u"EURUSD,H1"_s << u"not JSON"_s;
        // Starts as valid JSON but ends inside a string; it must be refused whole, without using
        // the system already read.
        QTest::newRow("cut short") << u"{\"system\":\"x11\",\"id\":\"0x1"_s << u"not JSON"_s;
        QTest::newRow("a list") << u"[1,2]"_s << u"not a JSON object"_s;
        // A missing system is reported like an unknown one, with an empty name between the quotes.
        QTest::newRow("empty object") << u"{}"_s << u"unknown window system \"\""_s;
        QTest::newRow("other system")
            << u"{\"system\":\"win32\"}"_s << u"unknown window system \"win32\""_s;
        // A display alone cannot single out a window; an id or names are needed as well.
        QTest::newRow("nothing to find it by")
            << u"{\"system\":\"x11\",\"display\":\":0\"}"_s << u"names no window id"_s;
        // The title is there so that the bad id is what fails: with a usable name present, a
        // broken id must still not be ignored.
        QTest::newRow("id no number")
            << u"{\"system\":\"x11\",\"id\":\"0xZZ\",\"title\":\"t\"}"_s << u"no X window id"_s;
        // Nine hex digits starting with 1 need 33 bits, one more than a window id of 32 bits
        // holds.
        QTest::newRow("id too large")
            << u"{\"system\":\"x11\",\"id\":\"0x123456789\",\"title\":\"t\"}"_s
            << u"no X window id"_s;
        // 12 would be a usable id, but ids are stored as text, so a JSON number is refused.
        QTest::newRow("id as a number")
            << u"{\"system\":\"x11\",\"id\":12,\"title\":\"t\"}"_s << u"\"id\" is not a text"_s;
        QTest::newRow("title as a list")
            << u"{\"system\":\"x11\",\"title\":[\"t\"]}"_s << u"\"title\" is not a text"_s;
    }

    // Never a window made up of what happened to parse: one sentence that says what to do.
    void badTextSaysWhy() {
        QFETCH(QString, text);
        QFETCH(QString, why);
        const auto read = readWindowIdentity(text);
        QVERIFY(std::holds_alternative<WindowIdentityError>(read));
        const QString message = std::get<WindowIdentityError>(read).message;
        // Only a fragment is compared, which leaves the rest of the sentence free to change.
        QVERIFY2(message.contains(why), qPrintable(message));
        QVERIFY2(message.endsWith(u"Pick the region again."_s), qPrintable(message));
    }

    void anchorReadsBothForms_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<WindowIdentity>("identity");
        // Only the id is set; the comparison then also requires the names and display to stay at
        // their defaults.
        WindowIdentity idAlone;
        idAlone.id = 0x2a00003;
        QTest::newRow("an id alone, as files from before hold it") << u"0x2a00003"_s << idAlone;
        QTest::newRow("an id alone, with blanks") << u" 0x2a00003 "_s << idAlone;
        QTest::newRow("named") << windowIdentityText(chart()) << chart();
        // No stored anchor is a normal state and gives a default identity, whereas
        // readWindowIdentity treats empty text as an error.
        QTest::newRow("none") << QString() << WindowIdentity{};
    }

    // The window under a screen region, stored by the picker as an id and by a capture with its
    // names: both read back.
    void anchorReadsBothForms() {
        QFETCH(QString, text);
        QFETCH(WindowIdentity, identity);
        const auto read = readAnchorIdentity(text);
        QVERIFY(std::holds_alternative<WindowIdentity>(read));
        QVERIFY(std::get<WindowIdentity>(read) == identity);
    }

    void badAnchorSaysWhy_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("why");
        QTest::newRow("no id") << u"EURUSD,H1"_s << u"\"EURUSD,H1\" is no X window id"_s;
        QTest::newRow("id too large") << u"0x123456789"_s << u"no X window id"_s;
        QTest::newRow("cut short") << u"{\"system\":\"x11\",\"id\":\"0x1"_s << u"not JSON"_s;
        // Valid for readWindowIdentity, as the portal row above shows, but an anchor has to be an
        // X window.
        QTest::newRow("a shared window") << u"{\"system\":\"portal\"}"_s << u"not an X window"_s;
    }

    // Unreadable, the window under the region is looked for afresh, and the console says why.
    void badAnchorSaysWhy() {
        QFETCH(QString, text);
        QFETCH(QString, why);
        const auto read = readAnchorIdentity(text);
        QVERIFY(std::holds_alternative<WindowIdentityError>(read));
        const QString message = std::get<WindowIdentityError>(read).message;
        QVERIFY2(message.startsWith(u"The stored window under the region cannot be read"_s),
                 qPrintable(message));
        QVERIFY2(message.contains(why), qPrintable(message));
    }

    // The label falls back in order: title, then class, then the id in hex.
    void labelNamesTheWindow_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("label");
        QTest::newRow("title") << u"EURUSD,H1"_s << u"terminal64.exe"_s << u"'EURUSD,H1'"_s;
        QTest::newRow("class") << QString() << u"terminal64.exe"_s << u"'terminal64.exe'"_s;
        QTest::newRow("id") << QString() << QString() << u"0x1e00007"_s;
    }

    void labelNamesTheWindow() {
        QFETCH(QString, title);
        QFETCH(QString, className);
        QFETCH(QString, label);
        // The id and instance name stay set in each row, so the first two rows also show that
        // title and class come before the id.
        WindowIdentity identity = chart();
        identity.title = title;
        identity.className = className;
        QCOMPARE(windowLabel(identity), label);
    }
};

// Runs with a QCoreApplication, so the suite needs no display.
QTEST_GUILESS_MAIN(TestWindowIdentity)
#include "test_window_identity.moc"
