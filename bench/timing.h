// Timing one run of a piece of work, for the benchmarks that report the best
// of many runs beside a reference timed the same way.
#pragma once

#include <chrono>

namespace korvas {

// Seconds `work` takes, once.
template <class Work>
double Seconds(Work&& work) {
  const auto t0 = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace korvas
