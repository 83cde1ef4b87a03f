/*
 * Splits a job's rows into contiguous bands and runs a band callback for each band, either on
 * persistent worker threads or inline on the caller. Each worker and its caller share one job
 * record and follow a start, taken, done handshake over it. Stopping reuses that handshake with
 * quit set. Until the workers are started, and after a stop, jobs run inline.
 */
#include "graphics/workers.h"

#include <algorithm>
#include <semaphore>
#include <thread>

#include "core/engine.h"

namespace korvas {

struct ImageWorker {
  int index = 0;
  std::binary_semaphore start{0};
  std::binary_semaphore taken{0};
  std::binary_semaphore done{1};
  // The job record: filled by the caller before start, read by the worker.
  ImageJobCode code = ImageJobCode::kBlendOpaque;
  int firstRow = 0, endRow = 0;
  const BandFunction* band = nullptr;
  bool quit = false;
  std::thread thread;

  void Loop() {
    for (;;) {
      start.acquire();
      // Clears the done signal left over from the previous job, so a caller waiting on done blocks
      // until this band ends.
      done.try_acquire();
      const bool leave = quit;
      const BandFunction* job = band;
      const int first = firstRow, end = endRow;
      // Signals that the record has been read; the band then runs from these local copies.
      taken.release();
      if (leave) break;
      if (job && first < end) (*job)(index, first, end);
      done.release();
    }
    done.release();
  }
};

namespace {

void StopPool(WorkerPool& pool) {
  for (auto& w : pool.threads) {
    w->quit = true;
    w->start.release();
    // Waits until the worker has seen quit, so it is already leaving before the join.
    w->taken.acquire();
  }
  for (auto& w : pool.threads) {
    if (w->thread.joinable()) w->thread.join();
  }
  pool.threads.clear();
  pool.count = 1;
}

}  // namespace

WorkerPool::WorkerPool() = default;
WorkerPool::~WorkerPool() { StopPool(*this); }

void RunImageJobOn(Engine& engine, ImageJobCode code, int workers, int rows, const BandFunction& band) {
  WorkerPool& pool = engine.workers;
  ++pool.jobsRun;
  pool.lastCode = code;
  const int n = std::clamp(workers, 1, std::max(1, pool.count));
  if (pool.threads.empty() || n == 1) {
    // One band, or no threads (not started, or stopped): the bands run on
    // the caller, which would only wait for a single worker anyway.
    for (int i = 0; i < n; ++i) {
      // The products are taken in 64 bits so they cannot overflow; 10 rows on 4 workers give
      // [0,2), [2,5), [5,7) and [7,10).
      int first = static_cast<int>(static_cast<int64_t>(i) * rows / n);
      int end = static_cast<int>(static_cast<int64_t>(i + 1) * rows / n);
      if (first < end) band(i, first, end);
    }
    return;
  }
  for (int i = 0; i < n; ++i) {
    ImageWorker& w = *pool.threads[static_cast<size_t>(i)];
    w.code = code;
    w.firstRow = static_cast<int>(static_cast<int64_t>(i) * rows / n);
    w.endRow = static_cast<int>(static_cast<int64_t>(i + 1) * rows / n);
    w.band = &band;
    w.start.release();
    w.taken.acquire();
  }
  for (int i = 0; i < n; ++i) {
    ImageWorker& w = *pool.threads[static_cast<size_t>(i)];
    w.done.acquire();
    w.done.release();  // done stays signalled between jobs
  }
}

void RunImageJob(Engine& engine, ImageJobCode code, int rows, const BandFunction& band) {
  RunImageJobOn(engine, code, engine.workers.count, rows, band);
}

void StartImageWorkers(Engine& engine) {
  WorkerPool& pool = engine.workers;
  // Stops any running pool first, so a restart replaces the threads instead of adding to them.
  StopPool(pool);
  int n = std::clamp(engine.process.processorCount, 1, pool.maxWorkers);
  if (!pool.allowSeveral) n = 1;
  pool.count = n;
  for (int i = 0; i < n; ++i) {
    auto w = std::make_unique<ImageWorker>();
    w->index = i;
    ImageWorker* raw = w.get();
    // Each worker lives on the heap, so the captured pointer stays valid when the vector grows.
    w->thread = std::thread([raw] { raw->Loop(); });
    pool.threads.push_back(std::move(w));
  }
}

void StopImageWorkers(Engine& engine) { StopPool(engine.workers); }

}  // namespace korvas
