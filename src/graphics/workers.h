// The image worker threads: pixel work split by rows.
//
// Work that splits by rows (blending a layer, stretching a frame, unpacking
// an image) runs on a small pool created at start-up: min(4, processors)
// threads, or one when the settings ask for a single worker. The frame-step
// thread hands one job to every worker, waits until each has taken it, and
// then waits until all of them are done; there is never more than one job
// in flight, so jobs need no locks. Worker i of n gets rows
// [trunc(i·R/n), trunc((i+1)·R/n)) of R, so a 3-row job on four workers
// leaves worker 0 empty.
//
// Each worker has three signals: start (the caller filled its job record),
// taken (the worker copied what it needs) and done (its band is finished;
// it starts signalled so that waiting before the first job returns at
// once). A job for a single worker runs on the calling thread, which would
// only wait for that worker anyway; so does a job handed out after the pool
// was stopped, so no caller ever waits on a stopped pool. Workers end on the
// pool's own stop request, not on the engine's quit flag, so that a job
// handed out after a fatal report still gets done.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace korvas {

struct Engine;

// Job codes (what a job does; traces and tests name jobs by them).
enum class ImageJobCode : int {
  kNearestStretch = 11,
  kBilinearStretch = 21,
  kBilinearResize = 41,
  kReduce = 42,
  kBoxBlur = 43,  // the image operations' box blurs, by rows and by columns
  kBlendOpaque = 101,
  kBlendRule = 102,
  kBlendAlpha = 103,
  kBlendRuleAlpha = 104,
  kQcgUnpack = 1001,
};

// Runs `band(worker, firstRow, endRow)` for one worker's rows.
using BandFunction = std::function<void(int worker, int firstRow, int endRow)>;

struct ImageWorker;  // one thread with its signals and job record

struct WorkerPool {
  WorkerPool();
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int count = 1;                 // number of workers (1 until started)
  bool allowSeveral = true;      // settings: false keeps one worker
  int maxWorkers = 4;
  std::vector<std::unique_ptr<ImageWorker>> threads;
  uint64_t jobsRun = 0;          // jobs handed out (traces, tests)
  ImageJobCode lastCode = ImageJobCode::kBlendOpaque;
};

// Runs a row job on every worker and returns when all bands are done.
void RunImageJob(Engine& engine, ImageJobCode code, int rows, const BandFunction& band);
// The same on the first `workers` workers only (at least 1, at most the
// pool's count): the .qcg unpacker gives its two streams to workers 0 and 1.
void RunImageJobOn(Engine& engine, ImageJobCode code, int workers, int rows, const BandFunction& band);

// Start-up: computes the worker count and starts the threads.
void StartImageWorkers(Engine& engine);
// Shutdown: ends and joins the threads (also done by the pool's destructor).
void StopImageWorkers(Engine& engine);

}  // namespace korvas
