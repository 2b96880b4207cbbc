#pragma once

#include <QUrl>

// The port an http or https URL means when it names none: 443 for https, else 80.
int defaultPort(const QUrl& url);

// Same scheme, host (case aside) and port, a port left out counting as the scheme's default.
bool sameOrigin(const QUrl& a, const QUrl& b);
