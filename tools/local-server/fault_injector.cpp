#include "fault_injector.h"

#include <algorithm>

namespace {

enum class Kind {
    Close,
    Reset,
    Truncate,
    BadChunks,
    HugeLength,
    InvalidUtf8,
    DeepNesting,
    WrongTypes,
    EmptyBody,
    HtmlErrorPage,
    Slow,
    Stall, // last: left out without a stall delay
};
constexpr int kKinds = static_cast<int>(Kind::Stall) + 1;

HttpAnswer withBody(HttpAnswer answer, int status, QByteArray body, QByteArray contentType) {
    answer.status = status;
    answer.body = std::move(body);
    answer.contentType = std::move(contentType);
    return answer;
}

} // namespace

FaultInjector::FaultInjector(int percent, quint32 seed, std::chrono::milliseconds stallDelay)
    : m_percent(std::clamp(percent, 0, 100)), m_random(seed), m_stallDelay(stallDelay) {}

HttpAnswer FaultInjector::apply(HttpAnswer answer) {
    if (m_percent == 0 || int(m_random.bounded(100)) >= m_percent)
        return answer;
    const int kinds = m_stallDelay > std::chrono::milliseconds::zero() ? kKinds : kKinds - 1;
    switch (static_cast<Kind>(m_random.bounded(kinds))) {
    case Kind::Close:
        answer.fault = AnswerFault::Close;
        return answer;
    case Kind::Reset:
        answer.fault = AnswerFault::Reset;
        return answer;
    case Kind::Truncate:
        answer.fault = AnswerFault::Truncate;
        return answer;
    case Kind::BadChunks:
        answer.fault = AnswerFault::BadChunks;
        return answer;
    case Kind::HugeLength:
        answer.fault = AnswerFault::HugeLength;
        return answer;
    case Kind::InvalidUtf8:
        return withBody(std::move(answer), 200, "{\"signal\":\"B\xff\xfeY\"}", "application/json");
    case Kind::DeepNesting:
        return withBody(std::move(answer), 200, QByteArray(100000, '['), "application/json");
    case Kind::WrongTypes:
        return withBody(std::move(answer), 200,
                        R"({"signal":5,"action":["BUY"],"rule_name":{"r":1},"rule":null})",
                        "application/json");
    case Kind::EmptyBody:
        return withBody(std::move(answer), 200, {}, {});
    case Kind::HtmlErrorPage:
        return withBody(std::move(answer), 502,
                        "<html><head><title>502 Bad Gateway</title></head><body><h1>Bad Gateway"
                        "</h1></body></html>",
                        "text/html");
    case Kind::Slow:
        answer.delay = std::chrono::milliseconds(20 + m_random.bounded(300));
        return answer;
    case Kind::Stall:
        answer.delay = m_stallDelay;
        return answer;
    }
    return answer;
}
