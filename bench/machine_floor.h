#pragma once

#include "bench_stats.h"
#include "bridge/http_client.h"
#include "pipeline_stage.h"

#include <QByteArray>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

struct curl_slist;

// What this machine asks at the least for a frame's two trips, with none of the program's code in
// the loop: the X server's MIT-SHM get-image into a segment, and one HTTP exchange with the
// analysis server. The program's figures are set against these rather than against fixed times,
// which a shared, busy machine could never promise.

// A connection to DISPLAY's X server of its own and a shared segment it attached: each grab()
// asks the server to write the area's pixels into the segment and waits for the reply; the pixels
// are never copied out.
class BareShmGrab {
public:
    // On failure, why not (no server, no MIT-SHM, no segment).
    static std::variant<std::unique_ptr<BareShmGrab>, QString> open(QSize size);
    ~BareShmGrab();
    BareShmGrab(const BareShmGrab&) = delete;
    BareShmGrab& operator=(const BareShmGrab&) = delete;

    // area of the root window, no larger than the size opened with; false on an X error.
    bool grab(const QRect& area);

private:
    struct Connection;
    explicit BareShmGrab(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> m_connection;
};

// One libcurl easy handle posting the same prepared bytes again and again on its kept-alive
// connection, the reply read and thrown away.
class BarePost {
public:
    BarePost(const QUrl& url, const HttpHeaders& headers, QByteArray body);
    ~BarePost();
    BarePost(const BarePost&) = delete;
    BarePost& operator=(const BarePost&) = delete;

    // The reply's status; 0 when none came.
    long post();

private:
    QByteArray m_url;
    QByteArray m_body;
    curl_slist* m_headers = nullptr;
    void* m_curl = nullptr; // libcurl's CURL, which it declares as void
};

struct BareFigures {
    std::optional<Stats> wall;
    std::optional<double> cpuMs;    // this thread's CPU per run, on average
    std::optional<Stats> alongside; // the work run in turn with the bare one, by the wall clock
};

// runs bare get-images of area (after one left out); printed. With alongside (the program's grab
// of the same area), each get-image follows one run of it, so that the two are set side by side
// under the same load.
BareFigures measureBareGrab(const QRect& area, int runs,
                            const std::function<void()>& alongside = {});

// runs bare POSTs of body to url (after one left out); printed. Nothing when one was not
// answered 200.
BareFigures measureBareExchange(const QUrl& url, const HttpHeaders& headers, const QByteArray& body,
                                int runs);

// The floor of an unchanged cycle at size: the CPU of a bare get-image of the region plus a
// bare POST of the frame on the screen, encoded and wrapped as the program sends it (that
// preparation is left out); runs of each. Nothing when either failed.
std::optional<double> measureFloorCpu(const Stage& stage, QSize size, int runs);
