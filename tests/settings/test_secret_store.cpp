// The credential store against the session's real Secret Service (gnome-keyring).
#include "settings/config.h"
#include "settings/secret_store.h"
#include "support/keyring.h"
#include "support/test_api_key.h"
#include "support/test_home.h"

#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
// Drives SecretStore against a live keyring. Values go in through the store, waitIdle lets the
// work finish, and the separate keyring helpers then read the entry back, so the result does not
// rest on what the store remembers. Tests start from cleared settings and a cleared entry, and
// call load() before waiting, since waitIdle needs isLoaded(). The last test goes through Config
// and the shared store, which use another service name.
const QString kService = u"sovra-capture-test"_s;
const QString kKey = u"api_key"_s;
constexpr int kKeyringTimeoutMs = 20000;
} // namespace

class TestSecretStore : public QObject {
    Q_OBJECT

    static void waitIdle(SecretStore& store) {
        // Polls while running the event loop, so replies delivered through it can arrive; a plain
        // sleep would hold them back.
        QTRY_VERIFY_WITH_TIMEOUT(store.isLoaded() && !store.isBusy(), kKeyringTimeoutMs);
    }

private Q_SLOTS:
    void initTestCase() {
        // A skip raised here skips the whole suite, so no test touches a keyring outside the
        // isolated session.
        if (!insideIsolatedSession())
            QSKIP("writes the session keyring; runs inside scripts/test");
    }

    void init() {
        TestHome::clearSettings();
        keyring::clear(kService, kKey);
    }

    void valueSurvivesARestartAndStaysOutOfThePlainFile() {
        {
            // The inner scope destroys this store before the next is built, so the restarted one
            // must get its value from the keyring.
            SecretStore store(kService, kKey);
            store.load();
            waitIdle(store);
            QCOMPARE(store.value(), QString());
            QCOMPARE(store.warning(), QString());

            store.setValue(u"k-1 with spaces ü"_s);
            QCOMPARE(store.value(), u"k-1 with spaces ü"_s); // visible at once
            waitIdle(store);
        }
        QCOMPARE(keyring::lookup(kService, kKey), std::optional(u"k-1 with spaces ü"_s));
        QVERIFY(!TestHome::settingsText().contains("k-1"));

        SecretStore restarted(kService, kKey);
        // Attached before load(), so the one change from empty to the stored value is counted.
        QSignalSpy changed(&restarted, &SecretStore::valueChanged);
        restarted.load();
        QCOMPARE(restarted.value(), QString()); // not there until the read returns
        waitIdle(restarted);
        QCOMPARE(restarted.value(), u"k-1 with spaces ü"_s);
        QCOMPARE(changed.size(), 1);
    }

    void lastWriteWinsAndEmptyDeletes() {
        SecretStore store(kService, kKey);
        store.load();
        waitIdle(store);
        for (const QString& value : {u"a"_s, u"b"_s, u"c"_s})
            store.setValue(value);
        waitIdle(store);
        QCOMPARE(keyring::lookup(kService, kKey), std::optional(u"c"_s));

        store.setValue(QString());
        waitIdle(store);
        // The entry must be gone, not left holding an empty text.
        QCOMPARE(keyring::lookup(kService, kKey), std::nullopt);
        QCOMPARE(store.warning(), QString());
    }

    void aWriteDuringLoadIsNotUndoneByTheRead() {
        QVERIFY(keyring::store(kService, kKey, u"old"_s));
        SecretStore store(kService, kKey);
        store.load();
        // No events run between load() and this write, so "old" may still arrive afterwards and
        // must not replace it.
        store.setValue(u"typed meanwhile"_s);
        waitIdle(store);
        QCOMPARE(store.value(), u"typed meanwhile"_s);
        QCOMPARE(keyring::lookup(kService, kKey), std::optional(u"typed meanwhile"_s));
    }

    void plainCopyMovesIntoTheKeyring() {
        // Both places hold a value here; the plain copy has to win over the keyring's.
        QVERIFY(keyring::store(kService, kKey, u"stale"_s));
        TestHome::writeSettingsText("[General]\naccount_id=acct\napi_key=" + testApiKey().toUtf8() + "\n");

        SecretStore store(kService, kKey);
        store.load();
        QCOMPARE(store.value(), testApiKey()); // readable at once, before the keyring
        waitIdle(store);
        QCOMPARE(keyring::lookup(kService, kKey), std::optional(testApiKey()));
        const QByteArray text = TestHome::settingsText();
        // Searches for the name, not the value, so an emptied api_key line fails too.
        QVERIFY2(!text.contains("api_key"), text.constData());
        QVERIFY(text.contains("account_id=acct"));
    }

    void configReadsTheSharedView() {
        Config config;
        SecretStore::shared().load();
        waitIdle(SecretStore::shared());
        config.setApiKey(testApiKey());
        QCOMPARE(Config().apiKey(), testApiKey());
        waitIdle(SecretStore::shared());
        QCOMPARE(keyring::lookup(u"sovra-capture"_s, kKey), std::optional(testApiKey()));
        // init() clears only kService, so this test removes its own entry.
        config.setApiKey(QString());
        waitIdle(SecretStore::shared());
    }
};

SOVRA_TEST_MAIN(QCoreApplication, TestSecretStore)
#include "test_secret_store.moc"
