#pragma once

#include "http_answer.h"

#include <QRandomGenerator>
#include <chrono>

// Turns a share of the answers into faults picked at random, each kind as likely as the next:
// broken connections and framing, bodies that are no usable reply, slow answers and, when a stall
// delay is given, answers that come too late. For long runs of a client against a broken server.
class FaultInjector {
public:
    FaultInjector(int percent, quint32 seed, std::chrono::milliseconds stallDelay);

    // The answer as it goes out: unchanged, or broken in one of the ways.
    HttpAnswer apply(HttpAnswer answer);

private:
    int m_percent;
    QRandomGenerator m_random;
    std::chrono::milliseconds m_stallDelay;
};
