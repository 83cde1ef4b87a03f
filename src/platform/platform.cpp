#include "platform/platform.h"

namespace korvas {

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
