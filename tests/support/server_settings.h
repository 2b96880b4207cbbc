#pragma once

#include <QUrl>

class Config;

// The settings of a run against the local analysis server at base: an account, the suites' own
// API key (test_api_key.h) and a quick interval.
void useLocalServer(Config& config, const QUrl& base, double intervalSec = 0.1);
