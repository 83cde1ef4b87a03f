// The image worker threads: pixel work split by rows.
//
// The frame-step thread hands one job at a time to every worker and waits
// until all of them are done; there is never more than one job in flight.
// A job is a function over a band of rows; worker i gets rows
// [i·R/n, (i+1)·R/n) of R.
#pragma once

#include <cstdint>
#include <functional>

namespace korvas {

struct Engine;

// Job codes (what a job does; traces and tests name jobs by them).
enum class ImageJobCode : int {
  kNearestStretch = 11,
  kBilinearStretch = 21,
  kBilinearResize = 41,
  kReduce = 42,
  kBlendOpaque = 101,
  kBlendOpacity = 102,
  kBlendAlpha = 103,
  kBlendAlphaOpacity = 104,
  kQcgUnpack = 1001,
};

struct WorkerPool {
  int count = 1;  // number of workers
};

// Runs `band(worker, firstRow, endRow)` for every worker over `rows` rows and
// returns when all bands are done.
using BandFunction = std::function<void(int worker, int firstRow, int endRow)>;
void RunImageJob(Engine& engine, ImageJobCode code, int rows, const BandFunction& band);

// Not yet built: no threads; every job runs as one band on the caller.
void StartImageWorkers(Engine& engine);
void StopImageWorkers(Engine& engine);

}  // namespace korvas
