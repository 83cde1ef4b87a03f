/*
 * Drives and inspects a live X server for the desktop tests. The constructor opens the display
 * named by DISPLAY and keeps it only if the server has XTEST; otherwise it stores the reason in
 * problem_ and leaves display_ null. Every other method uses that one connection.
 * WindowOfThisProcess finds this process's own top-level window by its _NET_WM_PID. The rest read
 * a window's caption, root-relative place and pixels, or move focus and inject pointer, button and
 * key events, syncing before they return so the server has already handled each request.
 */
#include "desktop/x_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <cstdlib>

namespace korvas::testing {
namespace {

Display* Dpy(void* d) { return static_cast<Display*>(d); }

// One property of a window as bytes (8-bit) or longs (32-bit); empty when
// absent.
std::vector<unsigned char> Property(Display* d, Window w, const char* name, Atom type, int* format) {
  // With only_if_exists True, a name the server has never interned gives None, so a property that
  // cannot exist is reported empty without creating the atom.
  Atom atom = XInternAtom(d, name, True);
  std::vector<unsigned char> out;
  if (atom == None) return out;
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // The length of 4096 counts 32-bit units, which bounds how much of a long property is read.
  if (XGetWindowProperty(d, w, atom, 0, 4096, False, type, &actualType, &actualFormat, &items, &after, &data) !=
          Success ||
      !data) {
    return out;
  }
  // Xlib returns format-32 data as an array of C longs, so each item takes sizeof(long) bytes. For
  // example, one PID item is 8 bytes on a 64-bit build, while five format-8 items are 5 bytes.
  const size_t unit = actualFormat == 32 ? sizeof(long) : static_cast<size_t>(actualFormat / 8);
  out.assign(data, data + items * unit);
  *format = actualFormat;
  XFree(data);
  return out;
}

}  // namespace

// Leaves display_ null on any failure, and the reason in problem_.
XSession::XSession() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) {
    problem_ = "no DISPLAY: run through scripts/run-under-x.sh (make test does)";
    return;
  }
  Display* d = XOpenDisplay(name);
  if (!d) {
    problem_ = std::string("cannot open the X display ") + name;
    return;
  }
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
    XCloseDisplay(d);
    problem_ = "the X server has no XTEST extension";
    return;
  }
  display_ = d;
}

XSession::~XSession() {
  if (display_) XCloseDisplay(Dpy(display_));
}

// Looks only at direct children of the root that are viewable and whose 32-bit _NET_WM_PID equals
// getpid(). Returns 0 when none matches or the tree query fails.
unsigned long XSession::WindowOfThisProcess() {
  Display* d = Dpy(display_);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // The walk holds the server, so that no window it lists (a window of the
  // previous test closing, say) is destroyed before it is asked about: a
  // request about a window that is gone ends the process.
  XGrabServer(d);
  XSync(d, False);
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
    XUngrabServer(d);
    XSync(d, False);
    return 0;
  }
  unsigned long found = 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    int format = 0;
    const std::vector<unsigned char> pid = Property(d, children[i], "_NET_WM_PID", XA_CARDINAL, &format);
    if (format == 32 && pid.size() >= sizeof(long) && *reinterpret_cast<const long*>(pid.data()) == getpid()) {
      found = children[i];
    }
  }
  // Both exits ungrab and sync, so the server is never left held for other clients.
  XUngrabServer(d);
  XSync(d, False);
  if (children) XFree(children);
  return found;
}

std::string XSession::Caption(unsigned long window) {
  Display* d = Dpy(display_);
  int format = 0;
  const std::vector<unsigned char> name =
      Property(d, window, "_NET_WM_NAME", XInternAtom(d, "UTF8_STRING", False), &format);
  return {name.begin(), name.end()};
}

XSession::Geometry XSession::Place(unsigned long window) {
  Display* d = Dpy(display_);
  XWindowAttributes a;
  Geometry g;
  if (!XGetWindowAttributes(d, window, &a)) return g;
  Window child = 0;
  // Translating the window's origin (0, 0) gives its client area in root coordinates, the frame
  // that MovePointer offsets are added to.
  XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &g.x, &g.y, &child);
  g.width = a.width;
  g.height = a.height;
  return g;
}

// Returns B, G, R, 255 per pixel in row order, or nothing if the image cannot be read.
std::vector<uint8_t> XSession::Picture(unsigned long window) {
  Display* d = Dpy(display_);
  const Geometry g = Place(window);
  std::vector<uint8_t> out;
  XImage* image =
      XGetImage(d, window, 0, 0, static_cast<unsigned>(g.width), static_cast<unsigned>(g.height), AllPlanes, ZPixmap);
  if (!image) return out;
  out.reserve(static_cast<size_t>(g.width) * g.height * 4);
  for (int y = 0; y < g.height; ++y) {
    for (int x = 0; x < g.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      // Each channel is masked and shifted down by its mask's lowest set bit. For example, a
      // red_mask of 0xFF0000 shifts by 16.
      out.push_back(static_cast<uint8_t>((p & image->blue_mask) >> __builtin_ctzl(image->blue_mask)));
      out.push_back(static_cast<uint8_t>((p & image->green_mask) >> __builtin_ctzl(image->green_mask)));
      out.push_back(static_cast<uint8_t>((p & image->red_mask) >> __builtin_ctzl(image->red_mask)));
      out.push_back(255);
    }
  }
  XDestroyImage(image);
  return out;
}

void XSession::Focus(unsigned long window) {
  Display* d = Dpy(display_);
  XSetInputFocus(d, window, RevertToParent, CurrentTime);
  XSync(d, False);
}

void XSession::FocusFollowsPointer() {
  Display* d = Dpy(display_);
  // PointerRoot makes the focus follow whichever window is under the pointer, which stands in for
  // a window manager's focus handling.
  XSetInputFocus(d, PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(d, False);
}

void XSession::MovePointer(int x, int y) {
  Display* d = Dpy(display_);
  XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime);
  XSync(d, False);
}

void XSession::Button(int button, bool down) {
  Display* d = Dpy(display_);
  XTestFakeButtonEvent(d, static_cast<unsigned>(button), down ? True : False, CurrentTime);
  XSync(d, False);
}

void XSession::Key(unsigned long keysym, bool down) {
  Display* d = Dpy(display_);
  // The keysym becomes a keycode through the server's current keyboard mapping.
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, keysym), down ? True : False, CurrentTime);
  XSync(d, False);
}

}  // namespace korvas::testing
