// A platform that hands every call to another one, so that a test can
// override the few calls it wants to watch or change (started processes,
// message boxes, ...).
#pragma once

#include <memory>

#include "platform/platform.h"

namespace korvas::testing {

// Every virtual method of Platform is overridden here only to hand the same arguments to the
// wrapped platform and return its result unchanged. A test derives from this class, overrides just
// the calls it wants to record or alter, and leaves the rest passing straight through, so the
// wrapped platform still does the real work for everything else.
class ForwardingPlatform : public Platform {
 public:
  // Takes sole ownership of the wrapped platform. It must not be null, because every forwarding
  // method dereferences it without a check.
  explicit ForwardingPlatform(std::unique_ptr<Platform> inner) : inner_(std::move(inner)) {}

  const char* Name() const override { return inner_->Name(); }
  bool HasFeature(PlatformFeature f) const override { return inner_->HasFeature(f); }
  uint32_t Milliseconds() override { return inner_->Milliseconds(); }
  void Sleep(uint32_t ms) override { inner_->Sleep(ms); }
  // The event is filled into the caller's object by the wrapped platform, so an override that
  // watches events can inspect it after forwarding.
  bool PollEvent(PlatformEvent& e) override { return inner_->PollEvent(e); }
  WindowId CreateWindow(const WindowDesc& d) override { return inner_->CreateWindow(d); }
  void DestroyWindow(WindowId w) override { inner_->DestroyWindow(w); }
  void ShowWindow(WindowId w, bool s) override { inner_->ShowWindow(w, s); }
  void SetWindowTitle(WindowId w, std::string_view t) override { inner_->SetWindowTitle(w, t); }
  void SetWindowClientSize(WindowId w, int x, int y) override { inner_->SetWindowClientSize(w, x, y); }
  void SetWindowPosition(WindowId w, int x, int y) override { inner_->SetWindowPosition(w, x, y); }
  Rect WindowClientRect(WindowId w) override { return inner_->WindowClientRect(w); }
  void SetWindowResizable(WindowId w, bool r) override { inner_->SetWindowResizable(w, r); }
  void SetFullScreen(WindowId w, bool f) override { inner_->SetFullScreen(w, f); }
  std::string AssociatedProgram(const std::string& path) override { return inner_->AssociatedProgram(path); }
  std::vector<DisplayMode> DisplayModes(int display) override { return inner_->DisplayModes(display); }
  bool SetFullScreenMode(WindowId w, const DisplayMode& m) override { return inner_->SetFullScreenMode(w, m); }
  void AllowScreenSaver(bool allow) override { inner_->AllowScreenSaver(allow); }
  void SetMaximized(WindowId w, bool m) override { inner_->SetMaximized(w, m); }
  void RaiseWindow(WindowId w) override { inner_->RaiseWindow(w); }
  bool IsWindowActive(WindowId w) override { return inner_->IsWindowActive(w); }
  // A subclass that records presented frames can forward first and then read the result back
  // through LastPresentedFrame on the same window id.
  void Present(WindowId w, const FrameView& f, Rect s, Rect d) override { inner_->Present(w, f, s, d); }
  WindowId WrapForeignWindow(uint64_t id) override { return inner_->WrapForeignWindow(id); }
  CapturedFrame LastPresentedFrame(WindowId w) override { return inner_->LastPresentedFrame(w); }
  void SetCursorVisible(bool v) override { inner_->SetCursorVisible(v); }
  void SetCursorShape(CursorShape s) override { inner_->SetCursorShape(s); }
  // Both coordinates come back through the reference parameters, as the wrapped platform writes
  // them.
  void CursorPosition(int& x, int& y) override { inner_->CursorPosition(x, y); }
  void WarpCursor(WindowId w, int x, int y) override { inner_->WarpCursor(w, x, y); }
  void DragWindow(WindowId w) override { inner_->DragWindow(w); }
  int JoystickSlots() override { return inner_->JoystickSlots(); }
  bool ReadJoystick(int slot, JoystickState& s) override { return inner_->ReadJoystick(slot, s); }
  std::vector<DisplayInfo> Displays() override { return inner_->Displays(); }
  MessageBoxAnswer ShowMessageBox(const MessageBoxDesc& d) override { return inner_->ShowMessageBox(d); }
  std::optional<std::string> ClipboardText() override { return inner_->ClipboardText(); }
  bool SetClipboardText(std::string_view t) override { return inner_->SetClipboardText(t); }
  // The callback is moved on to the wrapped platform, so this wrapper keeps no copy of it after
  // the call.
  bool OpenAudio(const AudioSpec& s, AudioCallback c) override { return inner_->OpenAudio(s, std::move(c)); }
  void CloseAudio() override { inner_->CloseAudio(); }
  void PauseAudio(bool p) override { inner_->PauseAudio(p); }
  // Objects returned by this and the other unique_ptr factories pass straight to the caller. The
  // wrapper holds no reference to them, so they may outlive nothing here but the wrapped platform
  // itself.
  std::unique_ptr<ThreadClock> JoinClock() override { return inner_->JoinClock(); }
  std::unique_ptr<NamedLock> TryLock(std::string_view n) override { return inner_->TryLock(n); }
  void ListenForActivation(std::string_view n) override { inner_->ListenForActivation(n); }
  bool RequestActivation(std::string_view n) override { return inner_->RequestActivation(n); }
  // The usual call to override when a test must observe or refuse started processes. Returning
  // without calling inner_ leaves the wrapped platform untouched.
  std::unique_ptr<Process> StartProcess(const std::string& program, const std::vector<std::string>& arguments,
                                        const ProcessOptions& options) override {
    return inner_->StartProcess(program, arguments, options);
  }
  std::unique_ptr<SharedMemory> CreateSharedMemory(std::string_view n, size_t s) override {
    return inner_->CreateSharedMemory(n, s);
  }
  std::unique_ptr<SharedMemory> OpenSharedMemory(std::string_view n) override { return inner_->OpenSharedMemory(n); }
  std::string ExecutablePath() override { return inner_->ExecutablePath(); }
  std::string DataFolder() override { return inner_->DataFolder(); }
  std::string DocumentsFolder() override { return inner_->DocumentsFolder(); }
  std::string RegistryFolder() override { return inner_->RegistryFolder(); }
  void SetAlwaysOnTop(WindowId w, bool t) override { inner_->SetAlwaysOnTop(w, t); }
  void MinimizeWindow(WindowId w) override { inner_->MinimizeWindow(w); }
  void FlashWindow(WindowId w, int c, int i) override { inner_->FlashWindow(w, c, i); }
  bool SetWindowShape(WindowId w, int x, int y, std::span<const Rect> r) override { return inner_->SetWindowShape(w, x, y, r); }
  void SetTextInput(WindowId w, bool on) override { inner_->SetTextInput(w, on); }
  bool SetCustomCursor(const uint8_t* p, int w, int h, int x, int y) override { return inner_->SetCustomCursor(p, w, h, x, y); }
  // These three calls are forwarded like the rest. A subclass that overrides one of them and not
  // the others changes only that source of scripted input.
  std::optional<std::string> TakeScriptedAnswer() override { return inner_->TakeScriptedAnswer(); }
  std::optional<std::string> TakeScriptedText() override { return inner_->TakeScriptedText(); }
  bool ScriptedInputEnded() override { return inner_->ScriptedInputEnded(); }
  bool SetTrayIcon(const TrayIconDesc& icon) override { return inner_->SetTrayIcon(icon); }
  void RemoveTrayIcon() override { inner_->RemoveTrayIcon(); }
  int ProcessorCount() override { return inner_->ProcessorCount(); }
  MemoryStatus Memory() override { return inner_->Memory(); }

 protected:
  // Gives overriding methods a way to reach the wrapped platform, for example to forward after
  // recording a call. The reference stays valid for as long as this object lives.
  Platform& inner() { return *inner_; }

 private:
  // Destroyed together with the wrapper, so the wrapped platform lives exactly as long as the
  // forwarding one.
  std::unique_ptr<Platform> inner_;
};

}  // namespace korvas::testing
