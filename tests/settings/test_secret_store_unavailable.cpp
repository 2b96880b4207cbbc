// The credential store when there is none: this suite runs on a session bus address that leads
// nowhere, so every credential job fails the way it does on a desktop without a Secret Service.
#include "settings/config.h"
#include "settings/secret_store.h"
#include "support/test_home.h"

#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;

class TestSecretStoreUnavailable : public QObject {
    Q_OBJECT

    static void waitIdle(SecretStore& store) {
        QTRY_VERIFY_WITH_TIMEOUT(store.isLoaded() && !store.isBusy(), 20000);
    }

private Q_SLOTS:
    void init() { TestHome::clearSettings(); }

    void keyWorksForThisRunAndIsNeverWrittenInTheClear() {
        SecretStore store(u"sovra-capture"_s, u"api_key"_s);
        QSignalSpy warned(&store, &SecretStore::warningChanged);
        store.load();
        waitIdle(store);
        QVERIFY2(
            store.warning().startsWith(u"API key is not saved: the system credential store "_s),
            qPrintable(store.warning()));
        QVERIFY(!warned.isEmpty());

        store.setValue(u"only-in-memory"_s);
        waitIdle(store);
        QCOMPARE(store.value(), u"only-in-memory"_s);
        QVERIFY(store.warning().startsWith(u"API key is not saved: "_s));
        QVERIFY(!TestHome::settingsText().contains("only-in-memory"));
        QVERIFY(!TestHome::settingsText().contains("api_key"));
    }

    void plainCopyStaysWhereItIsUntilTheKeyringTakesIt() {
        TestHome::writeSettingsText("[General]\napi_key=waiting-for-migration\n");
        SecretStore store(u"sovra-capture"_s, u"api_key"_s);
        store.load();
        waitIdle(store);
        QCOMPARE(store.value(), u"waiting-for-migration"_s);
        QVERIFY(!store.warning().isEmpty());

        store.setValue(u"typed-this-run"_s); // fails too: the old copy must survive
        waitIdle(store);
        QVERIFY(TestHome::settingsText().contains("api_key=waiting-for-migration"));
        QVERIFY(!TestHome::settingsText().contains("typed-this-run"));
    }
};

SOVRA_TEST_MAIN(QCoreApplication, TestSecretStoreUnavailable)
#include "test_secret_store_unavailable.moc"
