#pragma once

#include "local_analysis_server.h"

#include <QObject>
#include <QThread>
#include <QUrl>
#include <functional>

// The local analysis server on a thread of its own, so that serving never competes with the
// client's threads for an event loop: benchmarks measure the client alone, and tests can watch the
// client's GUI thread without the server's work on it.
class LocalServerThread {
public:
    explicit LocalServerThread(const LocalServerOptions& options = {});
    ~LocalServerThread();

    // False when the server could not listen on 127.0.0.1.
    bool isListening() const { return !m_url.isEmpty(); }
    QUrl url() const { return m_url; }
    // Runs work with the server on its own thread and waits for it.
    void run(const std::function<void(LocalAnalysisServer&)>& work);

private:
    QThread m_thread;
    QObject m_anchor;
    LocalAnalysisServer* m_server = nullptr; // lives on m_thread
    QUrl m_url;
};
