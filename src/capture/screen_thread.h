#pragma once

class QThreadPool;

// The one thread every call into the screen source runs on: grabs, the permission probe and the
// portal's waits for the user (up to two minutes) block here, never on the shared pool that
// encoding and the network exchanges need.
QThreadPool& screenThread();

// Its place on the way out (core/worker_threads.h): first.
constexpr int kScreenThreadRank = 10;
