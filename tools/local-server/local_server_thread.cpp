#include "local_server_thread.h"

LocalServerThread::LocalServerThread(const LocalServerOptions& options) {
    m_thread.start();
    m_anchor.moveToThread(&m_thread);
    QMetaObject::invokeMethod(
        &m_anchor,
        [this, options] {
            m_server = new LocalAnalysisServer(options);
            if (m_server->listen())
                m_url = m_server->baseUrl();
        },
        Qt::BlockingQueuedConnection);
}

LocalServerThread::~LocalServerThread() {
    QMetaObject::invokeMethod(
        &m_anchor, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void LocalServerThread::run(const std::function<void(LocalAnalysisServer&)>& work) {
    QMetaObject::invokeMethod(
        &m_anchor, [this, &work] { work(*m_server); }, Qt::BlockingQueuedConnection);
}
