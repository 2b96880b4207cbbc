#pragma once

#include <QString>

// True when requests to this server address would carry the API key unencrypted across a network:
// the address is plain http and its host is not this machine (localhost, 127.0.0.0/8, ::1). Host
// names other than localhost are not looked up. An address the bridge would refuse is false.
bool sendsKeyUnencrypted(const QString& serverUrl);
