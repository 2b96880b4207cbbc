#pragma once

#include "bridge/ca_bundle.h"

#include <curl/curl.h>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

class HttpTransfer;

// The network thread: libcurl's multi handle driven on a thread of its own, which owns the handle,
// its connection cache and every transfer in flight. Other threads only touch the hand-over queue
// and wake the thread up.
class NetworkThread {
public:
    NetworkThread();  // starts the thread
    ~NetworkThread(); // stops it; transfers in flight or still waiting fail
    NetworkThread(const NetworkThread&) = delete;
    NetworkThread& operator=(const NetworkThread&) = delete;

    // Queues the transfer for the thread to start; once stopping, the transfer fails at once.
    void hand(std::unique_ptr<HttpTransfer> transfer);

private:
    void run();
    void start(std::unique_ptr<HttpTransfer> transfer);
    void reapFinished();

    std::mutex m_mutex;
    std::deque<std::unique_ptr<HttpTransfer>> m_queue; // guarded by m_mutex
    bool m_stopping = false;                           // guarded by m_mutex
    CURLM* m_multi = nullptr;
    std::map<CURL*, std::unique_ptr<HttpTransfer>> m_active; // network thread only
    CaBundle m_caBundles;                                    // network thread only
    std::thread m_thread;
};
