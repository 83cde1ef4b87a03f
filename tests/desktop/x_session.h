// The test's own connection to the X server the SDL backend draws on: it
// finds the window this process opened, reads back what the server shows in
// it, and sends pointer and key events through the XTEST extension, as a
// person at the screen would.
//
// The desktop tests run under scripts/run-under-x.sh, which starts a virtual
// X server and sets DISPLAY; run without it, they skip with the reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvas::testing {

class XSession {
 public:
  // Opens DISPLAY; `problem()` says why when that failed.
  XSession();
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  bool ok() const { return display_ != nullptr; }
  const std::string& problem() const { return problem_; }

  // The mapped top-level window that this process opened (0: none).
  unsigned long WindowOfThisProcess();
  // Its caption as UTF-8 (_NET_WM_NAME), its size and its place on the screen.
  std::string Caption(unsigned long window);
  struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
  };
  Geometry Place(unsigned long window);
  // What the server shows in the window: BGRA rows top-down, alpha 255.
  std::vector<uint8_t> Picture(unsigned long window);

  // Gives the window the keyboard focus, as a window manager does when it
  // is clicked.
  void Focus(unsigned long window);
  // Gives the keyboard to whichever window the pointer is in, as a server
  // without a window manager does from its start: no window is told it has
  // the focus.
  void FocusFollowsPointer();

  // Input through XTEST, in screen coordinates; each call waits until the
  // server has handled the event.
  void MovePointer(int x, int y);
  void Button(int button, bool down);  // 1 left, 2 middle, 3 right
  void Key(unsigned long keysym, bool down);

 private:
  void* display_ = nullptr;
  std::string problem_;
};

}  // namespace korvas::testing
