#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The API key of every test that needs a key but no particular one. scripts/test makes a unique
// one per run (SOVRA_TEST_API_KEY) and fails the run when it shows up in any test's output; outside
// it, each process makes up its own and hands it on to the processes it starts.
QString testApiKey();

// Regular files under root whose bytes contain needle, except those inside a keyring folder (the
// credential store's own encrypted files).
QStringList filesContaining(const QString& root, const QByteArray& needle);
