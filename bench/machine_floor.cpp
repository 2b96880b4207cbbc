/*
 * Measures the least CPU a frame's two trips cost: an X server get-image into shared memory and an
 * HTTP POST through a bare libcurl handle. BareShmGrab and BarePost each prepare everything once,
 * so that the repeated call does little but the trip itself. measureBare times either of them, and
 * measureFloorCpu adds the two averages up. A single failed trip voids that measurement's figures,
 * though its line is still printed.
 */
#include "machine_floor.h"

#include "png/png_encoder.h"

#include <QUrl>
#include <algorithm>
#include <cstdlib>
#include <curl/curl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

using namespace Qt::StringLiterals;

// Owns the X connection and this process's mapping of the segment. open() fills it step by step
// and may return at any point; the destructor undoes just the steps whose fields are set. The
// detach goes first because it still needs the connection, and its check waits for the server's
// answer.
struct BareShmGrab::Connection {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    xcb_shm_seg_t segment = 0;
    void* address = nullptr;
    bool attached = false;

    ~Connection() {
        if (attached)
            std::free(xcb_request_check(connection, xcb_shm_detach_checked(connection, segment)));
        if (address)
            shmdt(address);
        if (connection)
            xcb_disconnect(connection);
    }
};

std::variant<std::unique_ptr<BareShmGrab>, QString> BareShmGrab::open(QSize size) {
    auto bare = std::make_unique<Connection>();
    int screenNumber = 0;
    bare->connection = xcb_connect(nullptr, &screenNumber);
    // xcb_connect gives back an object even when it fails, and that object must still be
    // disconnected, which the destructor does.
    if (xcb_connection_has_error(bare->connection))
        return u"no X server answers on DISPLAY"_s;
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(bare->connection));
    // Steps to the screen DISPLAY names. If the list runs out first, rem is 0 and the check below
    // reports it.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return u"the X server has no screen %1"_s.arg(screenNumber);
    bare->root = screens.data->root;
    xcb_generic_error_t* error = nullptr;
    std::free(xcb_shm_query_version_reply(bare->connection, xcb_shm_query_version(bare->connection),
                                          &error));
    if (error) {
        std::free(error);
        return u"the X server offers no MIT-SHM"_s;
    }
    // Z pixmaps of depth 24 and 32 take four bytes a pixel.
    const size_t bytes = size_t(size.width()) * size_t(size.height()) * 4;
    // IPC_PRIVATE makes a new segment at each call, open to this user alone. For 640x400 it holds
    // 1,024,000 bytes.
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0)
        return u"shmget of %1 bytes failed"_s.arg(bytes);
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        // The segment has to be removed here, since this return comes before the shmctl that
        // otherwise does it; System V segments outlive the process.
        shmctl(id, IPC_RMID, nullptr);
        return u"shmat failed"_s;
    }
    bare->address = address;
    bare->segment = xcb_generate_id(bare->connection);
    // The check waits for the server's answer, so the server has attached the segment or refused
    // it by the time the id is marked for removal.
    error = xcb_request_check(bare->connection,
                              xcb_shm_attach_checked(bare->connection, bare->segment, id, 0));
    shmctl(id, IPC_RMID, nullptr); // gone once both sides let go
    if (error) {
        std::free(error);
        return u"ShmAttach failed"_s;
    }
    // Set only after a successful attach, so the destructor does not detach a segment the server
    // never took.
    bare->attached = true;
    return std::unique_ptr<BareShmGrab>(new BareShmGrab(std::move(bare)));
}

BareShmGrab::BareShmGrab(std::unique_ptr<Connection> connection)
    : m_connection(std::move(connection)) {}

// Defined here, where Connection is a complete type, as unique_ptr needs in order to delete it.
BareShmGrab::~BareShmGrab() = default;

// Sends one request and blocks until the reply or an error arrives. The pixels land at offset 0 of
// the segment, over those of the grab before; the reply itself carries only a description of them.
// Coordinates must fit 16 bits, signed for the position and unsigned for the size.
bool BareShmGrab::grab(const QRect& area) {
    xcb_connection_t* connection = m_connection->connection;
    xcb_generic_error_t* error = nullptr;
    xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(
        connection,
        xcb_shm_get_image(connection, m_connection->root, int16_t(area.x()), int16_t(area.y()),
                          uint16_t(area.width()), uint16_t(area.height()), ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, m_connection->segment, 0),
        &error);
    const bool answered = reply != nullptr;
    std::free(error);
    std::free(reply);
    return answered;
}

namespace {

// libcurl takes any other count than the one it passed in as a write error and ends the transfer.
size_t discardReply(char*, size_t size, size_t count, void*) {
    return size * count;
}

} // namespace

// Sets the handle up once for all posts. libcurl copies the URL but keeps bare pointers to the
// header list and the body, so m_headers and m_body must stay unchanged for as long as the handle
// is used.
BarePost::BarePost(const QUrl& url, const HttpHeaders& headers, QByteArray body)
    : m_url(url.toEncoded()), m_body(std::move(body)) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // curl_slist_append copies the text, so the joined temporary may go at the end of the
    // statement.
    for (const auto& [name, value] : headers)
        m_headers = curl_slist_append(m_headers, (name + ": " + value).constData());
    // As any client must with a server that never sends "100 Continue".
    m_headers = curl_slist_append(m_headers, "Expect:");
    CURL* curl = curl_easy_init();
    m_curl = curl;
    curl_easy_setopt(curl, CURLOPT_URL, m_url.constData());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, m_headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // The size is given outright because the body may hold zero bytes, at which libcurl would
    // otherwise end it.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, m_body.constData());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discardReply);
}

// The handle goes before the header list it points to, and the global cleanup comes last.
BarePost::~BarePost() {
    curl_easy_cleanup(m_curl);
    curl_slist_free_all(m_headers);
    curl_global_cleanup();
}

long BarePost::post() {
    // CURLE_OK means the exchange completed, whatever the status: a 404 or 500 is returned as
    // such, and callers must compare with 200 themselves.
    if (curl_easy_perform(m_curl) != CURLE_OK)
        return 0;
    long status = 0;
    curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

namespace {

// work timed by the wall clock and by this thread's CPU (a bare trip does all its work on this
// thread), runs times after one left out. alongside, when given, runs just before each, timed by
// the wall clock too: taken in turn, both meet the machine's drift alike.
template <typename Work>
BareFigures measureBare(int runs, Work&& work, const std::function<void()>& alongside = {}) {
    // One untimed round of both, so that first-use costs such as opening the HTTP connection stay
    // out of the figures.
    if (alongside)
        alongside();
    work();
    QList<double> wallMs, alongsideMs;
    double cpuMs = 0;
    for (int i = 0; i < runs; ++i) {
        if (alongside) {
            const qint64 start = nowNs();
            alongside();
            alongsideMs.append(msSince(start));
        }
        // The alongside run is over before either clock is read, so its cost enters neither wallMs
        // nor cpuMs.
        const qint64 start = nowNs();
        const double cpuStart = threadCpuMs();
        work();
        cpuMs += threadCpuMs() - cpuStart;
        wallMs.append(msSince(start));
    }
    // The CPU time is an average, the sum over runs, while the wall times are summarized from
    // their list. std::max keeps runs at 0 from dividing by zero.
    return {summarize(std::move(wallMs)), cpuMs / std::max(1, runs),
            summarize(std::move(alongsideMs))};
}

} // namespace

BareFigures measureBareGrab(const QRect& area, int runs, const std::function<void()>& alongside) {
    const QString size = sizeText(area.size());
    auto opened = BareShmGrab::open(area.size());
    if (auto* why = std::get_if<QString>(&opened)) {
        print(u"%1 bare MIT-SHM get-image: %2; no figures"_s.arg(size, *why));
        return {};
    }
    BareShmGrab& bare = *std::get<std::unique_ptr<BareShmGrab>>(opened);
    // Counts the untimed warm-up too, so a failure there alone is enough to return no figures.
    int failed = 0;
    BareFigures figures = measureBare(
        runs,
        [&] {
            if (!bare.grab(area))
                ++failed;
        },
        alongside);
    print(u"%1 bare MIT-SHM get-image into a segment, no copy out: %2; %3 ms CPU per get-image%4"_s
              .arg(size, describe(figures.wall), number(*figures.cpuMs),
                   failed ? u"; %1 failed"_s.arg(failed) : QString()));
    if (alongside)
        print(u"%1   the program's grab, in turn with it: %2"_s.arg(size,
                                                                    describe(figures.alongside)));
    return failed ? BareFigures{} : figures;
}

BareFigures measureBareExchange(const QUrl& url, const HttpHeaders& headers, const QByteArray& body,
                                int runs) {
    BarePost bare(url, headers, body);
    int notOk = 0;
    BareFigures figures = measureBare(runs, [&] {
        // Any status but 200 counts, including the 0 that post() gives when the transfer failed. A
        // refused request could be answered faster and would make the floor too low.
        if (bare.post() != 200)
            ++notOk;
    });
    print(u"bare libcurl POST of the same %1 bytes, one handle kept alive: %2; %3 ms CPU per "
          u"exchange%4"_s.arg(body.size())
              .arg(describe(figures.wall), number(*figures.cpuMs),
                   notOk ? u"; %1 not answered 200"_s.arg(notOk) : QString()));
    return notOk ? BareFigures{} : figures;
}

// Grabs and encodes one real frame, wraps it in a request and then measures the two bare trips
// with it. That preparation happens once and outside the timing, so the floor holds none of its
// cost.
std::optional<double> measureFloorCpu(const Stage& stage, QSize size, int runs) {
    const GrabResult grabbed = grabFrame(stage.source, stage.display, regionOf(size), size);
    std::optional<QByteArray> png;
    if (const auto* image = std::get_if<QImage>(&grabbed)) {
        auto encoded = encodePng(*image);
        if (auto* bytes = std::get_if<QByteArray>(&encoded))
            png = std::move(*bytes);
    }
    if (!png) {
        print(u"%1 floor: the frame could not be grabbed and encoded; no figures"_s.arg(
            sizeText(size)));
        return std::nullopt;
    }
    const HttpRequest request = analyzeRequest(stage, *png);
    const BareFigures grab = measureBareGrab(regionOf(size).toRect(), runs);
    const BareFigures exchange =
        measureBareExchange(request.url, request.headers, request.body, runs);
    // Both trips have run by now, so both lines are printed even if the first one failed. cpuMs is
    // empty after any failure, and half a floor would mislead.
    if (!grab.cpuMs || !exchange.cpuMs)
        return std::nullopt;
    const double floor = *grab.cpuMs + *exchange.cpuMs;
    print(u"%1 floor of a cycle: bare get-image %2 + bare HTTP exchange %3 = %4 ms CPU"_s.arg(
        sizeText(size), number(*grab.cpuMs), number(*exchange.cpuMs), number(floor)));
    return floor;
}
