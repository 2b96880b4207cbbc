/*
 * Checks sendsKeyUnencrypted() against a table of server addresses: a row pairs an address with
 * the warning expected for it, and a single test function compares the two.
 */
#include "bridge/plain_http.h"
#include "settings/config.h"
#include "support/test_home.h"

#include <QtTest>

using namespace Qt::StringLiterals;

class TestPlainHttp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void warnsOnlyForPlainHttpToAnotherMachine_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("warn");
        QTest::newRow("LAN address") << u"http://192.168.1.20:8080/"_s << true;
        QTest::newRow("host name") << u"http://analysis.example"_s << true;
        QTest::newRow("upper-case scheme") << u"HTTP://10.0.0.5"_s << true;
        QTest::newRow("public IPv6") << u"http://[2001:db8::1]:8080/"_s << true;
        // Being under localhost takes a dot before the word, as in api.localhost below; comparing
        // only the ending would miss the warning here.
        QTest::newRow("name ending in localhost") << u"http://notlocalhost"_s << true;
        QTest::newRow("128.0.0.1") << u"http://128.0.0.1/"_s << true;
        QTest::newRow("127.0.0.1") << u"http://127.0.0.1:8080/"_s << false;
        QTest::newRow("elsewhere in 127/8") << u"http://127.3.2.1/"_s << false;
        QTest::newRow("short loopback form") << u"http://127.1:9000"_s << false;
        QTest::newRow("localhost") << u"http://localhost:8080/base/"_s << false;
        QTest::newRow("LOCALHOST") << u"http://LOCALHOST"_s << false;
        QTest::newRow("a name under localhost") << u"http://api.localhost"_s << false;
        QTest::newRow("[::1]") << u"http://[::1]:8080/"_s << false;
        QTest::newRow("IPv4 loopback mapped into IPv6") << u"http://[::ffff:127.0.0.1]/"_s << false;
        QTest::newRow("https elsewhere") << u"https://192.168.1.20/"_s << false;
        // Surrounding blanks must not hide the host from the check.
        QTest::newRow("blanks around") << u"  http://10.1.1.1  "_s << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("not a server address") << u"file:///etc/passwd"_s << false;
        QTest::newRow("no host") << u"http://"_s << false;
    }

    void warnsOnlyForPlainHttpToAnotherMachine() {
        QFETCH(QString, url);
        QFETCH(bool, warn);
        QCOMPARE(sendsKeyUnencrypted(url), warn);
    }
};

SOVRA_TEST_MAIN(QCoreApplication, TestPlainHttp)
#include "test_plain_http.moc"
