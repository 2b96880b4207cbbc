#pragma once

#include <QDeadlineTimer>
#include <QStringList>

class QThreadPool;

// The one owner of the program's threads of their own (the single-thread pools of
// makeSingleThreadPool, which add themselves here with their rank), and the one place that ends
// them: before a process runs its exit handlers, every such thread must have finished what it was
// given, since that work uses what the handlers destroy (a database connection closing under them
// crashes the process).
//
// Ranks order the way out, lowest first: a pool whose work may hand work to another pool takes a
// lower rank than that one (work handed to a pool already finished may be left undone), and one
// whose work is of no use once the run is over comes before those that keep something for later
// (a file, a row, a setting). Pools of one rank go in the order they were added. Core knows the
// ranks only as numbers; each pool names its own.
//
// The program calls finishWorkerThreads() itself on its way out, with its own bound. Every other
// process (a test suite, a benchmark, a tool) gets the same when its QCoreApplication goes, with
// kLastWaitMs for all of it: a pool still busy then is named on standard error and the process
// ends at once with EXIT_FAILURE, without its exit handlers.

// Adds pool, which lives until the process ends, to the way out. Any thread.
void addWorkerThread(QThreadPool& pool, int rank);

// Finishes every pool added, lowest rank first: waits until each has done its work, its queue
// included, and ends its thread; then again for any that the work of an earlier one gave work
// meanwhile, until none is busy or deadline has passed. The pools run side by side all the while,
// so one that will not finish takes no time from the others. Returns the names of the pools still
// busy at the deadline, lowest rank first; empty when all are done. On the thread that made the
// QCoreApplication, never from a pool's own work.
QStringList finishWorkerThreads(QDeadlineTimer deadline);

// The names of the pools added, lowest rank first: the order of the way out.
QStringList workerThreadNames();

// How long a process that does not finish its worker threads itself waits for them at the end.
constexpr int kLastWaitMs = 60000;
