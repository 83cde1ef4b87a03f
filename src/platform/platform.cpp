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
    if (!cancelled_) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
  void Cancel() override { cancelled_ = true; }

 private:
  std::atomic<bool> cancelled_{false};
};

}  // namespace

std::unique_ptr<SoundDevice> Platform::OpenSoundDevice() { return OpenMixerDevice(*this, AudioSpec{}); }

std::unique_ptr<ThreadClock> Platform::JoinClock() { return std::make_unique<RealThreadClock>(); }

std::unique_ptr<Platform> CreateHeadlessPlatform(const HeadlessOptions& options);
std::unique_ptr<Platform> CreateSdlPlatform();

std::unique_ptr<Platform> CreatePlatform(Backend backend, const HeadlessOptions& headless) {
  switch (backend) {
    case Backend::kSdl:
      return CreateSdlPlatform();
    case Backend::kHeadless:
      return CreateHeadlessPlatform(headless);
  }
  return nullptr;
}

}  // namespace korvas
