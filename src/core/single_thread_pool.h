#pragma once

class QString;
class QThreadPool;

// A pool of one thread that lives as long as the process: for work that must run one task at a
// time in the order it was given, or that may block for long without holding the shared pool.
// It joins the way out (worker_threads.h) at rank: the process finishes its work before it ends.
// keepsThread: the thread is never retired while idle (a backend may keep thread-bound state).
QThreadPool* makeSingleThreadPool(const QString& name, int rank, bool keepsThread = false);
