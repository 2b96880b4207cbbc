/*
 * Runs HTTP transfers on one background thread that drives a libcurl multi handle. hand() queues a
 * transfer under the mutex and wakes the loop; run() swaps the queue out, starts what it got, lets
 * libcurl work, reaps finished transfers and sleeps until the next event. A transfer stays in the
 * active map, keyed by its easy handle, across redirect hops until it has a result.
 */
#include "bridge/network_thread.h"

#include "bridge/http_transfer.h"

#include <pthread.h>

using namespace Qt::StringLiterals;

namespace {

// Longest the network thread sleeps when nothing happens; a wakeup or socket activity ends it
// earlier, so this only bounds how long a lost wakeup could go unnoticed.
constexpr int kIdlePollMs = 1000;

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

NetworkThread::NetworkThread() {
    initCurlOnce();
    m_multi = curl_multi_init();
    // Started last, because run() uses the multi handle at once.
    m_thread = std::thread([this] { run(); });
}

NetworkThread::~NetworkThread() {
    {
        // The lock is released before the join: run() needs the mutex to see the flag, so joining
        // while holding it would deadlock.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        curl_multi_wakeup(m_multi);
    }
    m_thread.join();
    curl_multi_cleanup(m_multi);
}

void NetworkThread::hand(std::unique_ptr<HttpTransfer> transfer) {
    std::lock_guard lock(m_mutex);
    if (m_stopping)
        return; // the transfer's destructor fails its future
    m_queue.push_back(std::move(transfer));
    // A wakeup sent while the thread is not polling makes its next poll return at once.
    curl_multi_wakeup(m_multi);
}

void NetworkThread::run() {
    pthread_setname_np(pthread_self(), "network"); // as it shows in top and /proc
    for (;;) {
        std::deque<std::unique_ptr<HttpTransfer>> incoming;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                break;
            // Swapping keeps the lock short: start() then runs unlocked and does not hold up
            // callers of hand().
            incoming.swap(m_queue);
        }
        for (std::unique_ptr<HttpTransfer>& transfer : incoming)
            start(std::move(transfer));
        int running = 0;
        curl_multi_perform(m_multi, &running);
        reapFinished();
        curl_multi_poll(m_multi, nullptr, 0, kIdlePollMs, nullptr);
    }

    // Whatever is still in flight or waiting fails now (see ~HttpTransfer).
    for (auto& [handle, transfer] : m_active)
        curl_multi_remove_handle(m_multi, handle);
    m_active.clear();
    std::lock_guard lock(m_mutex);
    // The flag was set under this mutex, so hand() can add nothing after this.
    m_queue.clear();
}

// An empty error means go on; the first step that fails completes the transfer, which then never
// enters the active map.
void NetworkThread::start(std::unique_ptr<HttpTransfer> transfer) {
    QString error;
    const QByteArray caBundle = m_caBundles.pemFor(transfer->extraCaFile(), &error);
    if (error.isEmpty()) {
        if (std::optional<QString> refused = transfer->start(caBundle))
            error = *refused;
    }
    if (error.isEmpty() && curl_multi_add_handle(m_multi, transfer->handle()) != CURLM_OK)
        error = u"libcurl could not take the transfer"_s;
    if (!error.isEmpty()) {
        transfer->complete(transportFailure(error));
        return;
    }
    m_active.emplace(transfer->handle(), std::move(transfer));
}

void NetworkThread::reapFinished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL* handle = message->easy_handle;
        const CURLcode code = message->data.result; // message dies with the removal below
        // A handle must leave the multi handle before conclude() sets it up again and it is added
        // back for the next hop.
        curl_multi_remove_handle(m_multi, handle);
        const auto found = m_active.find(handle);
        if (found == m_active.end())
            continue;
        HttpTransfer& transfer = *found->second;
        if (std::optional<HttpResult> result = transfer.conclude(code)) {
            transfer.complete(std::move(*result));
            // Destroys the transfer, so its result has to be delivered first.
            m_active.erase(found);
        } else if (curl_multi_add_handle(m_multi, handle) != CURLM_OK) {
            transfer.complete(
                transportFailure(u"libcurl could not take the redirected transfer"_s));
            m_active.erase(found);
        }
    }
}
