/*
 * Gives Platform its defaults and the backend registry: a sound device from the mixer with a
 * default AudioSpec, a helper clock that sleeps in real time, and a table built from backends.def
 * that CreatePlatform indexes by the Backend value and FindBackend searches by name.
 */
#include "platform/platform.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/audio_mixer.h"

namespace korvas {

namespace {

class RealThreadClock final : public ThreadClock {
 public:
  void Sleep(uint32_t milliseconds) override {
    // Once cancelled, each later Sleep returns at once; a sleep already under way still runs its
    // full length.
    if (!cancelled_) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
  void Cancel() override { cancelled_ = true; }

 private:
  std::atomic<bool> cancelled_{false};
};

}  // namespace

std::unique_ptr<SoundDevice> Platform::OpenSoundDevice() { return OpenMixerDevice(*this, AudioSpec{}); }

std::unique_ptr<ThreadClock> Platform::JoinClock() { return std::make_unique<RealThreadClock>(); }

// Each backend's factory, defined in its folder.
#define BACKEND(enumerator, name, factory, meaning) std::unique_ptr<Platform> factory(const HeadlessOptions& options);
#include "platform/backends.def"
#undef BACKEND

namespace {

constexpr BackendRow kBackends[] = {
#define BACKEND(enumerator, name, factory, meaning) {Backend::enumerator, name, factory, meaning},
#include "platform/backends.def"
#undef BACKEND
};

}  // namespace

std::span<const BackendRow> Backends() { return kBackends; }

const BackendRow* FindBackend(std::string_view name) {
  for (const BackendRow& row : kBackends) {
    // The name must match exactly; no match gives nullptr.
    if (row.name == name) return &row;
  }
  return nullptr;
}

std::unique_ptr<Platform> CreatePlatform(Backend backend, const HeadlessOptions& headless) {
  // The rows follow backends.def's order, so this needs each enumerator's value to equal its row's
  // position in kBackends.
  return kBackends[static_cast<size_t>(backend)].create(headless);
}

}  // namespace korvas
