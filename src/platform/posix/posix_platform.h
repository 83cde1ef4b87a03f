// Process services that both backends share: named locks as flock()ed files,
// activation requests over a local socket, processes, POSIX shared memory,
// the user's folders and the machine's figures.
#pragma once

#include <deque>
#include <mutex>
#include <thread>

#include "platform/platform.h"

namespace korvas {

class PosixPlatform : public Platform {
 public:
  PosixPlatform();
  ~PosixPlatform() override;

  std::unique_ptr<NamedLock> TryLock(std::string_view name) override;
  void ListenForActivation(std::string_view name) override;
  bool RequestActivation(std::string_view name) override;
  std::unique_ptr<Process> StartProcess(const std::string& program,
                                        const std::vector<std::string>& arguments,
                                        const ProcessOptions& options) override;
  std::string AssociatedProgram(const std::string& path) override;
  std::unique_ptr<SharedMemory> CreateSharedMemory(std::string_view name, size_t size) override;
  std::unique_ptr<SharedMemory> OpenSharedMemory(std::string_view name) override;
  std::unique_ptr<FileWatcher> CreateFileWatcher() override;
  std::string ExecutablePath() override;
  std::string DataFolder() override;
  std::string DocumentsFolder() override;
  std::string RegistryFolder() override;
  int ProcessorCount() override;
  MemoryStatus Memory() override;

 protected:
  // Events raised by helper threads (activation requests), taken by the
  // backend's PollEvent.
  bool TakePendingEvent(PlatformEvent& event);
  void PushPendingEvent(PlatformEvent event);
  // A dropped path as the engine lists it: a folder ends in '/'.
  static std::string MarkFolder(std::string path);

 private:
  void StopListening();

  std::mutex pendingMutex_;
  std::deque<PlatformEvent> pending_;
  int listenSocket_ = -1;
  int wakePipe_[2] = {-1, -1};
  std::string listenPath_;
  std::thread listener_;
};

}  // namespace korvas
