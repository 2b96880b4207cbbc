/*
 * Fills the settings a run needs to talk to a test server: base's address, a fixed account and
 * testApiKey().
 */
#include "server_settings.h"

#include "settings/config.h"
#include "test_api_key.h"

using namespace Qt::StringLiterals;

void useLocalServer(Config& config, const QUrl& base, double intervalSec) {
    config.setServerURL(base.toString());
    config.setAccountID(u"acct"_s);
    config.setApiKey(testApiKey());
    config.setIntervalSec(intervalSec);
}
