// The widget layer: drawing and the modal loops of menus and dialogs.
#include "shell/widgets.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/text_codec.h"
#include "core/engine.h"
#include "graphics/layer.h"
#include "platform/fonts.h"
#include "shell/input.h"
#include "shell/menus.h"
#include "shell/windows.h"

namespace korvas {
namespace {

// Key codes compared against `PlatformEvent::key` in the menu and dialog loops; letters arrive as
// their upper-case codes, which is why `editKey` tests 'A', 'C', 'X' and 'V'.
constexpr int kKeyBack = 0x08, kKeyTab = 0x09, kKeyReturn = 0x0D, kKeyEscape = 0x1B;
constexpr int kKeyLeft = 0x25, kKeyUp = 0x26, kKeyRight = 0x27, kKeyDown = 0x28;
constexpr int kKeyEnd = 0x23, kKeyHome = 0x24, kKeyInsert = 0x2D, kKeyDelete = 0x2E;

// Shift and Control, as the generic code or either side's.
bool IsShiftKey(int key) { return key == 0x10 || key == 0xA0 || key == 0xA1; }
bool IsControlKey(int key) { return key == 0x11 || key == 0xA2 || key == 0xA3; }
// The pixel height of a separator row; `DrawPopupMenu` puts its one-pixel line at `h / 2`, four
// pixels down the row.
constexpr int kSeparatorHeight = 9;

// --- text ----------------------------------------------------------------------

void ChooseFont(Engine& engine) {
  WidgetState& w = engine.menus.widgets();
  // The flag is set before the lookup, so a failed lookup is not retried on every glyph; the face
  // stays as first resolved for the rest of the run.
  if (w.fontChosen) return;
  w.fontChosen = true;
  if (!engine.fonts) engine.fonts = FontService::Create();
  w.face = engine.fonts->ResolveFace("sans-serif", FontScript::kJapanese);
  if (!w.face) w.face = engine.fonts->ResolveFace("sans-serif", FontScript::kOther);
  // When neither the Japanese nor the generic lookup finds a face but the service lists some, face
  // 0 is used, so text still draws whenever any face exists.
  if (!w.face && !engine.fonts->Faces().empty()) w.face = 0;
}

// Glyphs are rendered once per code point at `lineHeight` and kept in `w.glyphs`; a failed render
// is stored as an empty `GlyphImage` so it is not retried. The result is null only when no face
// could be chosen, and callers then advance by half a line height.
const GlyphImage* GlyphOf(Engine& engine, char32_t c) {
  ChooseFont(engine);
  WidgetState& w = engine.menus.widgets();
  if (!w.face) return nullptr;
  auto it = w.glyphs.find(c);
  if (it != w.glyphs.end()) return &it->second;
  GlyphImage image;
  GlyphRequest request{c, w.lineHeight, FontWeight::kRegular, GlyphDepth::kGrey};
  if (!engine.fonts->RenderGlyph(*w.face, request, image)) image = GlyphImage{};
  return &w.glyphs.emplace(c, std::move(image)).first->second;
}

// Blends `colour` over `under` channel by channel with weight `alpha` in 0..255; the result is
// always opaque. Example: under channel 0x00, colour channel 0xFF, alpha 128 gives 0 + 255 × 128 /
// 255 = 128.
uint32_t Mix(uint32_t under, uint32_t colour, int alpha) {
  uint32_t out = 0xFF000000;
  for (int shift = 0; shift < 24; shift += 8) {
    const int a = static_cast<int>((under >> shift) & 0xFF), b = static_cast<int>((colour >> shift) & 0xFF);
    out |= static_cast<uint32_t>(a + (b - a) * alpha / 255) << shift;
  }
  return out;
}

// No bounds check: every caller clips `x` and `y` to the canvas first.
uint32_t* PixelAt(Canvas& c, int x, int y) {
  return reinterpret_cast<uint32_t*>(c.pixels + static_cast<size_t>(y) * c.stride + static_cast<size_t>(x) * 4);
}

// Grows `a` to cover `b`; an empty `a` (width or height ≤ 0) yields `b` alone, so a default rect
// is a valid starting value when folding boxes together.
Rect Cover(Rect a, Rect b) {
  if (a.width <= 0 || a.height <= 0) return b;
  const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  return {x0, y0, std::max(a.x + a.width, b.x + b.width) - x0, std::max(a.y + a.height, b.y + b.height) - y0};
}

// Half-open: the right and bottom edges are outside.
bool Inside(Rect r, int x, int y) { return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height; }

// --- menus ------------------------------------------------------------------------

int ItemHeight(Engine& engine) { return UiLineHeight(engine) + 8; }
// Separators are short rows; every other item is one line plus 8 pixels of padding.
int RowHeight(Engine& engine, const BuiltItem& item) {
  return item.separator ? kSeparatorHeight : ItemHeight(engine);
}

// The caption and the text after its tab (a shortcut shown at the right).
std::pair<std::string, std::string> CaptionParts(const BuiltItem& item) {
  // The mnemonic marker is stripped before converting from Shift-JIS, so captions draw as plain
  // UTF-8 text.
  std::string text = SjisToUtf8(StripMnemonic(item.text));
  const size_t tab = text.find('\t');
  if (tab == std::string::npos) return {text, {}};
  return {text.substr(0, tab), text.substr(tab + 1)};
}

// Disabled items can still be highlighted by the arrow keys (`NextItem` skips only separators) but
// not chosen.
bool Choosable(const BuiltItem& item) { return !item.separator && item.enabled; }

// The next item from `from` in direction `step` that is not a separator;
// -1 when the menu has none.
int NextItem(const BuiltMenu& menu, int from, int step) {
  const int n = static_cast<int>(menu.items.size());
  for (int k = 1; k <= n; ++k) {
    // The double modulo keeps the index in range for negative steps. Example with 4 items: `from`
    // 0, `step` -1 gives ((0 - 1) % 4 + 4) % 4 = 3; `from` -1, `step` 1 gives 0. After a full turn
    // it may land on `from` itself.
    const int i = ((from + step * k) % n + n) % n;
    if (!menu.items[static_cast<size_t>(i)].separator) return i;
  }
  return -1;
}

int MnemonicItem(const BuiltMenu& menu, int key) {
  for (size_t i = 0; i < menu.items.size(); ++i) {
    char m = 0;
    StripMnemonic(menu.items[i].text, &m);
    // The mnemonic character must equal the key code exactly; separators never match.
    if (m != 0 && m == key && !menu.items[i].separator) return static_cast<int>(i);
  }
  return -1;
}

// --- the modal session ---------------------------------------------------------------

// The picture under an open widget, the copy it is drawn into, and the
// event feed.
class ModalSession {
 public:
  // The session always works on the main window (slot 0) and its client area.
  explicit ModalSession(Engine& engine) : engine_(engine), window_(engine.windows.slots[0].handle) {
    // A dialog of the title's first frame comes before the window was
    // shown: the player must see it.
    if (!engine.run.firstFrameShown && engine.windows.slots[0].visible) engine.platform.ShowWindow(window_, true);
    // The picture under the widget is what the window last showed; every restore in `Begin` and
    // the final present in the destructor copy from it.
    base_ = engine.platform.LastPresentedFrame(window_);
    const Rect client = engine.platform.WindowClientRect(window_);
    // Without a usable capture at the client size, an opaque black picture is used instead, sized
    // to the client area or, when that is empty, to the window's game size.
    if (base_.bgra.empty() || base_.width != client.width || base_.height != client.height) {
      base_.width = client.width > 0 ? client.width : engine.windows.slots[0].width;
      base_.height = client.height > 0 ? client.height : engine.windows.slots[0].height;
      base_.bgra.assign(static_cast<size_t>(base_.width) * base_.height * 4, 0);
      for (size_t i = 3; i < base_.bgra.size(); i += 4) base_.bgra[i] = 0xFF;
    }
    WidgetState& w = engine.menus.widgets();
    {
      std::lock_guard lock(w.queueLock);
      // Events queued before the widget opened are dropped so they cannot act on it.
      w.queue.clear();
    }
    // An empty work buffer makes the next `Begin` copy the whole base picture.
    w.work.clear();
    // While this is set, `RouteToWidgets` diverts input into `queue` instead of the game.
    w.modalOpen = true;
  }
  ~ModalSession() {
    WidgetState& w = engine_.menus.widgets();
    // Input goes back to the game before the queue is emptied, so no event is left queued once the
    // widget has gone.
    w.modalOpen = false;
    {
      std::lock_guard lock(w.queueLock);
      w.queue.clear();
    }
    // The whole untouched picture is put back, removing every trace of the widget, and a repaint
    // of window 0 is requested so the game draws over it again.
    Present(base_.bgra);
    RequestRepaint(engine_, 0);
  }

  int width() const { return base_.width; }
  int height() const { return base_.height; }

  // The picture to draw into, with `area` and what was drawn last time
  // restored from the picture under the widget (the first time: all of it).
  Canvas Begin(Rect area) {
    std::vector<uint8_t>& work = engine_.menus.widgets().work;
    // The first call copies the base picture whole and marks it all as changed; later calls
    // restore only what is needed.
    if (work.size() != base_.bgra.size()) {
      work = base_.bgra;
      shown_ = {0, 0, base_.width, base_.height};
    } else {
      // `shown_` holds the area drawn last time, so the union restores that and the new area.
      // Example: closing a submenu shrinks `area`, but the old submenu's pixels are still restored
      // from the base and presented.
      shown_ = Union(shown_, area);
      // Rows and columns are clipped to the picture, since menu boxes and the bar can reach past
      // it.
      for (int y = std::max(shown_.y, 0); y < std::min(shown_.y + shown_.height, base_.height); ++y) {
        const size_t at = (static_cast<size_t>(y) * base_.width + std::max(shown_.x, 0)) * 4;
        const int right = std::min(shown_.x + shown_.width, base_.width);
        if (right > std::max(shown_.x, 0)) {
          std::memcpy(work.data() + at, base_.bgra.data() + at, static_cast<size_t>(right - std::max(shown_.x, 0)) * 4);
        }
      }
    }
    // Remembered so that the next `Begin` restores what this call's caller draws.
    drawn_ = area;
    return {work.data(), base_.width, base_.height, base_.width * 4};
  }
  // Puts what changed on the window.
  void Show() {
    // Presents the restored-and-redrawn union, then narrows `shown_` to what was just drawn for
    // the next round.
    PresentArea(engine_.menus.widgets().work, shown_);
    shown_ = drawn_;
  }

  // The events that arrived for the widget since the last call.
  std::vector<PlatformEvent> Events() {
    // Only a run that is not threaded polls the platform here; either way the widget reads its
    // events from `queue`.
    if (!engine_.run.threaded) {
      PlatformEvent event;
      while (engine_.platform.PollEvent(event)) HandleWindowEvent(engine_, event);
    }
    WidgetState& w = engine_.menus.widgets();
    std::lock_guard lock(w.queueLock);
    // Moves the queued events out under the lock, leaving the queue empty for the next call.
    std::vector<PlatformEvent> out(std::make_move_iterator(w.queue.begin()), std::make_move_iterator(w.queue.end()));
    w.queue.clear();
    return out;
  }
  // The run ends, or a scripted run has nothing more to say.
  bool Abandoned() {
    // Any of these ends the modal loop; a scripted run whose input has run out must not wait
    // forever.
    return engine_.run.quit || !engine_.run.running || engine_.run.closeRequested || engine_.platform.ScriptedInputEnded();
  }
  // About one 60 Hz frame between polls.
  void Wait() { engine_.platform.Sleep(16); }

 private:
  // Unlike `Cover`, an empty `b` is ignored too.
  static Rect Union(Rect a, Rect b) {
    if (a.width <= 0 || a.height <= 0) return b;
    if (b.width <= 0 || b.height <= 0) return a;
    const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
    return {x0, y0, x1 - x0, y1 - y0};
  }
  // Source and destination rectangles are the same, clipped to the picture; an empty buffer or an
  // area fully outside presents nothing.
  void PresentArea(const std::vector<uint8_t>& pixels, Rect area) {
    if (pixels.empty()) return;
    const int x0 = std::max(area.x, 0), y0 = std::max(area.y, 0);
    const int x1 = std::min(area.x + area.width, base_.width), y1 = std::min(area.y + area.height, base_.height);
    if (x1 <= x0 || y1 <= y0) return;
    const FrameView view{pixels.data(), base_.width, base_.height, base_.width * 4};
    const Rect r{x0, y0, x1 - x0, y1 - y0};
    engine_.platform.Present(window_, view, r, r);
  }
  void Present(const std::vector<uint8_t>& pixels) {
    PresentArea(pixels, {0, 0, base_.width, base_.height});
  }

  Engine& engine_;
  WindowId window_;
  CapturedFrame base_;
  Rect shown_, drawn_;
};

// One open menu of a menu run.
struct OpenMenu {
  // Index into the menu set's `menus`.
  int menu = 0;
  // In client coordinates, as `PopupRect` placed it.
  Rect box;
  // The highlighted item, or -1 for none.
  int hot = -1;
};

// The menu loop shared by pop-ups and the menu bar. `bar` is the bar's
// menu when the run belongs to it (its items drop their menus down).
class MenuRun {
 public:
  // The session is a member, so the widget opens when the run is built and closes, restoring the
  // picture, when it is destroyed.
  MenuRun(Engine& engine, const MenuSet& set, const BuiltMenu* bar, int barTop)
      : engine_(engine), set_(set), bar_(bar), barTop_(barTop), session_(engine) {}

  int Pop(int x, int y) {
    // Menu 0 of the set is the pop-up itself, placed at the point and pushed inside the picture by
    // `PopupRect`.
    open_.push_back({0, PopupRect(engine_, set_.menus[0], x, y, session_.width(), session_.height()), -1});
    return Loop();
  }
  int DropDown(int item) {
    // No bar, or an item out of range, ends at once with no command.
    if (!OpenBarItem(item)) return chosen_;
    return Loop();
  }

 private:
  const BuiltMenu& MenuOf(const OpenMenu& m) const { return set_.menus[static_cast<size_t>(m.menu)]; }

  bool OpenBarItem(int item) {
    // Switching bar items closes every open menu first.
    open_.clear();
    barHot_ = item;
    // `barHot_` is set before the check, so an invalid item still ends up lit or unlit as given.
    if (!bar_ || item < 0 || item >= static_cast<int>(bar_->items.size())) return false;
    const BuiltItem& entry = bar_->items[static_cast<size_t>(item)];
    // A bar item without a submenu is only highlighted; Return, Down or a release then choose it.
    if (entry.submenu < 0) return true;
    const Rect at = MenuBarItemRect(engine_, *bar_, item, barTop_);
    // The dropdown opens just under the bar item's rectangle.
    open_.push_back({entry.submenu,
                     PopupRect(engine_, set_.menus[static_cast<size_t>(entry.submenu)], at.x, at.y + at.height,
                               session_.width(), session_.height()),
                     -1});
    return true;
  }

  void OpenSubmenu(size_t level) {
    // Closes everything deeper than `level` before opening the submenu of its highlighted item, if
    // any.
    open_.resize(level + 1);
    const OpenMenu& m = open_[level];
    if (m.hot < 0) return;
    const BuiltItem& item = MenuOf(m).items[static_cast<size_t>(m.hot)];
    // Disabled items and items without a submenu open nothing.
    if (item.submenu < 0 || !item.enabled) return;
    const int top = PopupItemTop(engine_, MenuOf(m), m.box, m.hot);
    // The submenu overlaps its parent by 2 pixels and starts 3 pixels higher, so its first item,
    // after the box's 3-pixel top padding, lines up with the parent item.
    open_.push_back({item.submenu,
                     PopupRect(engine_, set_.menus[static_cast<size_t>(item.submenu)], m.box.x + m.box.width - 2, top - 3,
                               session_.width(), session_.height()),
                     -1});
  }

  // Enter on the highlighted item of the deepest menu: a submenu opens,
  // an item is chosen.
  bool Activate(size_t level) {
    OpenMenu& m = open_[level];
    // Nothing highlighted, a separator or a disabled item does nothing.
    if (m.hot < 0) return false;
    const BuiltItem& item = MenuOf(m).items[static_cast<size_t>(m.hot)];
    if (!Choosable(item)) return false;
    if (item.submenu >= 0) {
      OpenSubmenu(level);
      // Opening from the keyboard highlights the submenu's first item that is not a separator.
      if (open_.size() > level + 1) open_.back().hot = NextItem(MenuOf(open_.back()), -1, 1);
      return false;
    }
    // The run ends with this item's command, which `Loop` returns.
    chosen_ = item.commandId;
    return true;
  }

  void Draw() {
    Rect area;
    // The area to restore and redraw covers every open box and, for a bar run, the bar row.
    for (const OpenMenu& m : open_) area = Cover(area, m.box);
    if (bar_) area = Cover(area, {0, barTop_, session_.width(), MenuBarHeight(engine_)});
    Canvas canvas = session_.Begin(area);
    // The bar first, then the menus from shallowest to deepest, so submenus lie on top of their
    // parents.
    if (bar_) DrawMenuBar(engine_, canvas, *bar_, barTop_, barHot_);
    for (const OpenMenu& m : open_) DrawPopupMenu(engine_, canvas, MenuOf(m), m.box, m.hot);
    session_.Show();
  }

  // True when the run ends.
  bool OnKey(int key) {
    // No menu open: a bar run showing a bar item without a dropdown, or one whose dropdown Escape
    // closed.
    if (open_.empty()) {
      if (key == kKeyEscape) return true;
      if (key == kKeyLeft || key == kKeyRight) {
        const int n = bar_ ? static_cast<int>(bar_->items.size()) : 0;
        // Left and Right move to the neighbouring bar item, wrapping at both ends.
        if (n > 0) OpenBarItem(((barHot_ + (key == kKeyRight ? 1 : -1)) % n + n) % n);
      } else if (key == kKeyReturn || key == kKeyDown) {
        if (bar_ && barHot_ >= 0 && bar_->items[static_cast<size_t>(barHot_)].submenu < 0) {
          const BuiltItem& item = bar_->items[static_cast<size_t>(barHot_)];
          // Return or Down chooses a bar item that has no dropdown; a disabled one leaves the run
          // open.
          if (Choosable(item)) chosen_ = item.commandId;
          return Choosable(item);
        }
      }
      return false;
    }
    const size_t level = open_.size() - 1;
    OpenMenu& m = open_[level];
    switch (key) {
      case kKeyUp:
      case kKeyDown:
        // With nothing lit, Down starts at the first item and Up at the last: from 0 with step -1
        // the search wraps to the end.
        m.hot = NextItem(MenuOf(m), m.hot < 0 ? (key == kKeyDown ? -1 : 0) : m.hot, key == kKeyDown ? 1 : -1);
        return false;
      case kKeyRight:
        // Right opens a submenu when the lit item has one, otherwise moves the bar to its next
        // item.
        if (m.hot >= 0 && MenuOf(m).items[static_cast<size_t>(m.hot)].submenu >= 0) return Activate(level);
        if (bar_ && !bar_->items.empty()) {
          const int n = static_cast<int>(bar_->items.size());
          OpenBarItem((barHot_ + 1) % n);
        }
        return false;
      case kKeyLeft:
        // Left closes the deepest submenu; at the top level of a bar run it moves to the previous
        // bar item.
        if (level > 0) {
          open_.pop_back();
        } else if (bar_ && !bar_->items.empty()) {
          const int n = static_cast<int>(bar_->items.size());
          OpenBarItem(((barHot_ - 1) % n + n) % n);
        }
        return false;
      case kKeyReturn:
        return Activate(level);
      case kKeyEscape:
        // Escape closes the deepest menu; a pop-up run ends once none is left, a bar run stays
        // with its item lit.
        open_.pop_back();
        return open_.empty() && !bar_;
      default: {
        // Any other key is tried as a mnemonic, which highlights the item and acts as Return on
        // it.
        const int item = MnemonicItem(MenuOf(m), key);
        if (item < 0) return false;
        m.hot = item;
        return Activate(level);
      }
    }
  }

  // The deepest open menu under a point, or -1.
  int LevelAt(int x, int y) const {
    // Searched deepest first because submenus overlap their parents.
    for (int i = static_cast<int>(open_.size()) - 1; i >= 0; --i) {
      if (Inside(open_[static_cast<size_t>(i)].box, x, y)) return i;
    }
    return -1;
  }

  bool OnMouse(const PlatformEvent& e) {
    const int level = LevelAt(e.x, e.y);
    const int barItem = bar_ ? MenuBarItemAt(engine_, *bar_, e.x, e.y, barTop_) : -1;
    if (e.type == EventType::kMouseMove) {
      // Once the pointer has moved, any later release inside a menu counts as a choice.
      moved_ = true;
      if (level >= 0) {
        OpenMenu& m = open_[static_cast<size_t>(level)];
        const int item = PopupItemAt(engine_, MenuOf(m), m.box, e.x, e.y);
        if (item != m.hot) {
          m.hot = item;
          // Hovering a new item closes deeper menus and opens the item's submenu, if any.
          OpenSubmenu(static_cast<size_t>(level));
        }
      } else if (barItem >= 0 && barItem != barHot_) {
        OpenBarItem(barItem);
      }
      return false;
    }
    if (e.type == EventType::kMouseButtonDown) {
      pressedInside_ = level >= 0;
      // A press outside every menu and the bar ends the run with no command.
      if (level < 0 && barItem < 0) return true;  // a click outside closes the menu
      if (level < 0 && barItem >= 0) {
        // A press on the bar item whose dropdown is open closes it and ends the run.
        if (barItem == barHot_ && !open_.empty()) return true;
        OpenBarItem(barItem);
      }
      return false;
    }
    if (e.type == EventType::kMouseButtonUp) {
      if (level < 0) {
        // A release on a bar item with no dropdown open chooses it when it can be chosen; either
        // way the run ends.
        if (bar_ && barItem >= 0 && open_.empty()) {
          const BuiltItem& item = bar_->items[static_cast<size_t>(barItem)];
          if (Choosable(item)) chosen_ = item.commandId;
          return true;
        }
        return false;
      }
      // Ignores the release of the click that opened the menu, unless the pointer moved in
      // between.
      if (!pressedInside_ && !moved_) return false;  // the release of the click that opened the menu
      OpenMenu& m = open_[static_cast<size_t>(level)];
      // The release chooses the item under the pointer; a separator or padding gives -1 and
      // `Activate` does nothing.
      m.hot = PopupItemAt(engine_, MenuOf(m), m.box, e.x, e.y);
      return Activate(static_cast<size_t>(level));
    }
    return false;
  }

  // Draws only after something may have changed, and once more after the events so the last change
  // is shown before waiting.
  int Loop() {
    bool dirty = true;
    for (;;) {
      if (dirty) Draw();
      dirty = false;
      bool done = false;
      for (const PlatformEvent& e : session_.Events()) {
        switch (e.type) {
          case EventType::kKeyDown:
            done = OnKey(e.key);
            dirty = true;
            break;
          case EventType::kMouseMove:
          case EventType::kMouseButtonDown:
          case EventType::kMouseButtonUp:
            done = OnMouse(e);
            dirty = true;
            break;
          case EventType::kMenuCommand:
            // A menu command of this set, delivered as an event, ends the run with that command.
            if (e.key > 0 && SetHasCommand(set_, static_cast<uint16_t>(e.key))) {
              chosen_ = e.key;
              done = true;
            }
            break;
          case EventType::kQuit:
          case EventType::kClose:
          case EventType::kActivate:
          case EventType::kDeactivate:
          case EventType::kKeyUp:
          case EventType::kMouseWheel:
          case EventType::kDropFiles:
          case EventType::kResize:
          case EventType::kExpose:
          case EventType::kActivateRequest:
          case EventType::kMaximize:
          case EventType::kMinimize:
          case EventType::kRestore:
          case EventType::kTextInput:
          case EventType::kTextComposition:
          case EventType::kTrayClick:
            break;
        }
        // Ending stops at this event; the rest of the batch is dropped.
        if (done) return chosen_;
      }
      if (std::optional<std::string> answer = engine_.platform.TakeScriptedAnswer()) {
        // A scripted "cancel" closes the menu with no command; any other answer is taken and
        // ignored.
        if (*answer == "cancel") return 0;
      }
      if (dirty) Draw();
      dirty = false;
      // When the run is abandoned the command chosen so far, usually 0, is returned.
      if (session_.Abandoned()) return chosen_;
      session_.Wait();
    }
  }

  Engine& engine_;
  const MenuSet& set_;
  const BuiltMenu* bar_;
  int barTop_ = 0;
  int barHot_ = -1;
  ModalSession session_;
  std::vector<OpenMenu> open_;
  int chosen_ = 0;
  bool pressedInside_ = false;
  bool moved_ = false;
};

// --- dialogs -------------------------------------------------------------------------

struct DialogLayout {
  // All in client coordinates, computed by `LayOut` for both drawing and hit testing.
  Rect box, title, message, edit, ok, cancel;
};

// Splits at '\n' and drops a '\r' before it; empty text gives one empty line and a trailing
// newline an empty last line. Example: "a\r\nb\n" gives "a", "b" and "".
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t nl = text.find('\n', start);
    std::string line(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string_view::npos) return lines;
    start = nl + 1;
  }
}

DialogLayout LayOut(Engine& engine, const DialogModel& d, int canvasWidth, int canvasHeight) {
  const int line = UiLineHeight(engine);
  DialogLayout l;
  // Multi-line dialogs are 30 line heights wide, others 20, at most the canvas width.
  const int width = std::min(canvasWidth, d.edit.multiLine ? line * 30 : line * 20);
  const int messageLines = d.message.empty() ? 0 : static_cast<int>(Lines(d.message).size());
  const int editHeight = d.edit.multiLine ? line * 5 + 8 : line + 8;
  // Title (line + 10), gap 12, message, gap 8, edit, gap 12, buttons (line + 10), bottom 12.
  // Example with a 16-pixel line, one message line and a single-line edit: 26 + 12 + 16 + 8 + 24 +
  // 12 + 26 + 12 = 136. Only the box is capped at the canvas height; the parts below keep their
  // sizes.
  const int height = std::min(canvasHeight, line + 10 + 12 + messageLines * line + 8 + editHeight + 12 + line + 10 + 12);
  // The box is centred on the canvas.
  l.box = {(canvasWidth - width) / 2, (canvasHeight - height) / 2, width, height};
  l.title = {l.box.x, l.box.y, width, line + 10};
  int y = l.title.y + l.title.height + 12;
  l.message = {l.box.x + 12, y, width - 24, messageLines * line};
  y += l.message.height + 8;
  l.edit = {l.box.x + 12, y, width - 24, editHeight};
  y += editHeight + 12;
  const int buttonWidth = line * 5;
  const int buttonHeight = line + 10;
  if (d.cancelButton) {
    // Two buttons sit 12 pixels apart, centred on the box's middle; a lone OK is centred.
    l.ok = {l.box.x + width / 2 - buttonWidth - 6, y, buttonWidth, buttonHeight};
    l.cancel = {l.box.x + width / 2 + 6, y, buttonWidth, buttonHeight};
  } else {
    l.ok = {l.box.x + (width - buttonWidth) / 2, y, buttonWidth, buttonHeight};
  }
  return l;
}

// A focused button gets a double frame in the highlight colour; the label is centred in both
// directions.
void DrawButton(Engine& engine, Canvas& canvas, Rect r, std::string_view label, bool focused) {
  FillRect(canvas, r, 0xFFE1E1E1);
  FrameRect(canvas, r, focused ? kUiHot : kUiEdge);
  if (focused) FrameRect(canvas, {r.x + 1, r.y + 1, r.width - 2, r.height - 2}, kUiHot);
  DrawText(engine, canvas, label, r.x + (r.width - TextWidth(engine, label)) / 2, r.y + (r.height - UiLineHeight(engine)) / 2,
           kUiInk);
}

}  // namespace

// --- drawing ----------------------------------------------------------------------------

int UiLineHeight(Engine& engine) { return engine.menus.widgets().lineHeight; }

// A code point with no glyph counts as half a line height, as `DrawText` advances, so measuring
// and drawing agree.
int TextWidth(Engine& engine, std::string_view utf8) {
  int width = 0;
  for (size_t i = 0; i < utf8.size();) {
    const GlyphImage* g = GlyphOf(engine, NextCodepoint(utf8, i));
    width += g ? g->advance : UiLineHeight(engine) / 2;
  }
  return width;
}

// `y` is the top of the text line; each glyph's `left` and `top` offsets place its bitmap, and
// coverage is used as the blending weight.
void DrawText(Engine& engine, Canvas& canvas, std::string_view utf8, int x, int y, uint32_t colour) {
  for (size_t i = 0; i < utf8.size();) {
    const GlyphImage* g = GlyphOf(engine, NextCodepoint(utf8, i));
    if (!g) {
      x += UiLineHeight(engine) / 2;
      continue;
    }
    for (int row = 0; row < g->rows; ++row) {
      const int py = y + g->top + row;
      if (py < 0 || py >= canvas.height) continue;
      const uint8_t* coverage = g->bits.data() + static_cast<size_t>(row) * g->pitch;
      for (int col = 0; col < g->width; ++col) {
        const int px = x + g->left + col;
        // Clipped pixel by pixel to the canvas; zero coverage leaves the pixel untouched.
        if (px < 0 || px >= canvas.width || coverage[col] == 0) continue;
        uint32_t* p = PixelAt(canvas, px, py);
        *p = Mix(*p, colour, coverage[col]);
      }
    }
    x += g->advance;
  }
}

void FillRect(Canvas& canvas, Rect area, uint32_t colour) {
  // Clipped to the canvas; a rect fully outside, or with width or height ≤ 0, fills nothing.
  const int x0 = std::max(area.x, 0), y0 = std::max(area.y, 0);
  const int x1 = std::min(area.x + area.width, canvas.width), y1 = std::min(area.y + area.height, canvas.height);
  for (int y = y0; y < y1; ++y) std::fill_n(PixelAt(canvas, x0, y), std::max(0, x1 - x0), colour);
}

// A one-pixel border inside `r`.
void FrameRect(Canvas& canvas, Rect r, uint32_t colour) {
  FillRect(canvas, {r.x, r.y, r.width, 1}, colour);
  FillRect(canvas, {r.x, r.y + r.height - 1, r.width, 1}, colour);
  FillRect(canvas, {r.x, r.y, 1, r.height}, colour);
  FillRect(canvas, {r.x + r.width - 1, r.y, 1, r.height}, colour);
}

Rect PopupRect(Engine& engine, const BuiltMenu& menu, int x, int y, int canvasWidth, int canvasHeight) {
  const int line = UiLineHeight(engine);
  // 6 is the box's 3-pixel padding at top and bottom.
  int textWidth = 0, keyWidth = 0, height = 6;
  for (const BuiltItem& item : menu.items) {
    auto [caption, key] = CaptionParts(item);
    textWidth = std::max(textWidth, TextWidth(engine, caption));
    // The shortcut column is as wide as the widest shortcut plus a line height of gap.
    if (!key.empty()) keyWidth = std::max(keyWidth, TextWidth(engine, key) + line);
    height += RowHeight(engine, item);
  }
  const int width = std::max(line * 6, line * 2 + textWidth + keyWidth + line * 2);
  // The menu is pushed left and up to fit, then held at 0, so on a canvas too small it overflows
  // right and bottom instead.
  if (x + width > canvasWidth) x = canvasWidth - width;
  if (y + height > canvasHeight) y = canvasHeight - height;
  return {std::max(x, 0), std::max(y, 0), width, height};
}

// An index past the last item gives the bottom of the last row.
int PopupItemTop(Engine& engine, const BuiltMenu& menu, Rect box, int item) {
  int y = box.y + 3;
  for (int i = 0; i < item && i < static_cast<int>(menu.items.size()); ++i) {
    y += RowHeight(engine, menu.items[static_cast<size_t>(i)]);
  }
  return y;
}

// Separators, the padding rows and points outside the box give -1.
int PopupItemAt(Engine& engine, const BuiltMenu& menu, Rect box, int x, int y) {
  if (!Inside(box, x, y)) return -1;
  int top = box.y + 3;
  for (size_t i = 0; i < menu.items.size(); ++i) {
    const int h = RowHeight(engine, menu.items[i]);
    if (y >= top && y < top + h) return menu.items[i].separator ? -1 : static_cast<int>(i);
    top += h;
  }
  return -1;
}

void DrawPopupMenu(Engine& engine, Canvas& canvas, const BuiltMenu& menu, Rect box, int hot) {
  const int line = UiLineHeight(engine);
  FillRect(canvas, box, kUiFace);
  FrameRect(canvas, box, kUiEdge);
  int y = box.y + 3;
  for (size_t i = 0; i < menu.items.size(); ++i) {
    const BuiltItem& item = menu.items[i];
    const int h = RowHeight(engine, item);
    if (item.separator) {
      // A separator is a one-pixel light grey line across the middle of its row.
      FillRect(canvas, {box.x + 4, y + h / 2, box.width - 8, 1}, 0xFFC8C8C8);
      y += h;
      continue;
    }
    const bool lit = static_cast<int>(i) == hot;
    if (lit) FillRect(canvas, {box.x + 2, y, box.width - 4, h}, kUiHot);
    // Disabled items are grey whether lit or not.
    const uint32_t ink = !item.enabled ? kUiGreyInk : lit ? kUiHotInk : kUiInk;
    auto [caption, key] = CaptionParts(item);
    const int textTop = y + (h - line) / 2;
    if (item.checked) {
      // A check mark: two strokes.
      const int cx = box.x + line / 2 + 2, cy = y + h / 2;
      // A short stroke down-right then a longer one up-right, each stamped in 2 × 2 squares.
      for (int k = 0; k < line / 4; ++k) FillRect(canvas, {cx + k, cy + k - 1, 2, 2}, ink);
      for (int k = 0; k < line / 2; ++k) FillRect(canvas, {cx + line / 4 + k, cy + line / 4 - k - 2, 2, 2}, ink);
    }
    DrawText(engine, canvas, caption, box.x + line * 2, textTop, ink);
    // Shortcuts are right-aligned, ending two line heights from the box's right edge.
    if (!key.empty()) DrawText(engine, canvas, key, box.x + box.width - line * 2 - TextWidth(engine, key), textTop, ink);
    if (item.submenu >= 0) {
      // An arrow pointing right.
      const int ax = box.x + box.width - line, ay = y + h / 2;
      // Four columns of heights 7, 5, 3 and 1, centred on the row, form the arrow.
      for (int k = 0; k < 4; ++k) FillRect(canvas, {ax + k, ay - 3 + k, 1, 7 - 2 * k}, ink);
    }
    y += h;
  }
}

// One menu item row plus 2 pixels.
int MenuBarHeight(Engine& engine) { return ItemHeight(engine) + 2; }

Rect MenuBarItemRect(Engine& engine, const BuiltMenu& bar, int item, int top) {
  const int line = UiLineHeight(engine);
  // Items run left to right from x = 2, each its caption width plus one line height; separators
  // take width too, though they are neither drawn nor hit.
  int x = 2;
  for (int i = 0; i < static_cast<int>(bar.items.size()); ++i) {
    const int w = TextWidth(engine, CaptionParts(bar.items[static_cast<size_t>(i)]).first) + line;
    if (i == item) return {x, top + 1, w, MenuBarHeight(engine) - 2};
    x += w;
  }
  // An item out of range gives an empty rect.
  return {};
}

// `top` may be negative when the bar lies in a strip above the client area, as `RouteToWidgets`
// passes it.
int MenuBarItemAt(Engine& engine, const BuiltMenu& bar, int x, int y, int top) {
  for (int i = 0; i < static_cast<int>(bar.items.size()); ++i) {
    if (!bar.items[static_cast<size_t>(i)].separator && Inside(MenuBarItemRect(engine, bar, i, top), x, y)) return i;
  }
  return -1;
}

void DrawMenuBar(Engine& engine, Canvas& canvas, const BuiltMenu& bar, int top, int hot) {
  const int height = MenuBarHeight(engine);
  // The bar spans the whole canvas width with a light line along its bottom.
  FillRect(canvas, {0, top, canvas.width, height}, kUiFace);
  FillRect(canvas, {0, top + height - 1, canvas.width, 1}, 0xFFDADADA);
  for (int i = 0; i < static_cast<int>(bar.items.size()); ++i) {
    const BuiltItem& item = bar.items[static_cast<size_t>(i)];
    if (item.separator) continue;
    const Rect r = MenuBarItemRect(engine, bar, i, top);
    const bool lit = i == hot;
    if (lit) FillRect(canvas, r, kUiHot);
    const uint32_t ink = !item.enabled ? kUiGreyInk : lit ? kUiHotInk : kUiInk;
    // Captions are indented half a line height and centred vertically in their item.
    DrawText(engine, canvas, CaptionParts(item).first, r.x + UiLineHeight(engine) / 2,
             r.y + (r.height - UiLineHeight(engine)) / 2, ink);
  }
}

namespace {

// The edit as drawn: the text with the composition in place, split into
// lines (a single-line edit has one), the lines in view and how far the
// text is scrolled left, so that the caret stays in view.
struct EditView {
  // The text with the composition in place, as `ShownText` gives it.
  std::string shown;
  std::vector<size_t> starts;  // each line's first byte in `shown`
  size_t caret = 0;            // in `shown`
  size_t caretLine = 0;
  int caretX = 0;              // from the line's start, before scrolling
  // The first line in view.
  size_t first = 0;
  // At least 1.
  int visibleLines = 1;
  // How many pixels the text is scrolled left.
  int shift = 0;
  bool caretVisible = true;
};

size_t LineEnd(const EditView& v, size_t line) {
  size_t end = line + 1 < v.starts.size() ? v.starts[line + 1] - 1 : v.shown.size();
  if (end > v.starts[line] && v.shown[end - 1] == '\r') --end;
  return end;
}

EditView ViewEdit(Engine& engine, const DialogModel& d, Rect edit) {
  const int line = UiLineHeight(engine);
  EditView v;
  v.shown = ShownText(d.edit);
  v.caret = ShownCaret(d.edit);
  v.starts.push_back(0);
  // A single-line edit keeps any newline inside its one line.
  if (d.edit.multiLine) {
    for (size_t nl = v.shown.find('\n'); nl != std::string::npos; nl = v.shown.find('\n', nl + 1)) {
      v.starts.push_back(nl + 1);
    }
  }
  while (v.caretLine + 1 < v.starts.size() && v.starts[v.caretLine + 1] <= v.caret) ++v.caretLine;
  const std::string_view shown = v.shown;
  // `caretLine` is the last line starting at or before the caret.
  const size_t ls = v.starts[v.caretLine];
  // Measured only up to the line's end, so a caret just past a '\r' sits at the end of its line.
  v.caretX = TextWidth(engine, shown.substr(ls, std::min(v.caret, LineEnd(v, v.caretLine)) - ls));
  v.visibleLines = std::max(1, (edit.height - 8) / line);
  // Nothing is remembered between calls: the view scrolls just far enough that the caret's line is
  // the last one shown, and not at all while it fits.
  if (v.caretLine >= static_cast<size_t>(v.visibleLines)) v.first = v.caretLine - v.visibleLines + 1;
  // Horizontal scrolling keeps the caret within the edit less 10 pixels. Example: caret at 350 in
  // a 320-wide edit gives a shift of 40.
  v.shift = std::max(0, v.caretX - (edit.width - 10));
  return v;
}

Rect CaretRect(Engine& engine, const EditView& v, Rect edit) {
  const int line = UiLineHeight(engine);
  // One pixel wide and one line high, inset 4 pixels like the text and moved by both scrolls.
  return {edit.x + 4 + v.caretX - v.shift, edit.y + 4 + static_cast<int>(v.caretLine - v.first) * line, 1, line};
}

// The offset in the text nearest to a point in the edit (client
// coordinates); the composition is not there to be pointed at.
size_t EditOffsetAt(Engine& engine, const DialogModel& d, Rect edit, int x, int y) {
  // The composition is removed so offsets count only committed text.
  DialogModel plain = d;
  plain.edit.composition.clear();
  const EditView v = ViewEdit(engine, plain, edit);
  const int line = UiLineHeight(engine);
  // Points above or below the lines in view pick the first or last visible one.
  const int row = std::clamp((y - edit.y - 4) / line, 0, v.visibleLines - 1);
  const size_t index = std::min(v.first + static_cast<size_t>(std::max(row, 0)), v.starts.size() - 1);
  const std::string_view shown = v.shown;
  const size_t end = LineEnd(v, index);
  int at = edit.x + 4 - v.shift;
  size_t i = v.starts[index];
  while (i < end) {
    size_t next = i;
    NextCodepoint(shown, next);
    const int w = TextWidth(engine, shown.substr(i, next - i));
    // Stops before a glyph when the point is left of its middle, so the nearest boundary wins.
    // Example: a 10-wide glyph starting at 4: x = 8 gives the offset before it, x = 9 the one
    // after.
    if (x < at + w / 2) break;
    at += w;
    i = next;
  }
  return i;
}

}  // namespace

// The same layout as `DrawDialog`, so callers can place or restore exactly the drawn box.
Rect DialogRect(Engine& engine, const DialogModel& dialog, int canvasWidth, int canvasHeight) {
  return LayOut(engine, dialog, canvasWidth, canvasHeight).box;
}

void DrawDialog(Engine& engine, Canvas& canvas, const DialogModel& d) {
  const DialogLayout l = LayOut(engine, d, canvas.width, canvas.height);
  const int line = UiLineHeight(engine);
  FillRect(canvas, l.box, kUiFace);
  FrameRect(canvas, l.box, kUiEdge);
  FillRect(canvas, l.title, 0xFFFFFFFF);
  FillRect(canvas, {l.title.x, l.title.y + l.title.height - 1, l.title.width, 1}, 0xFFDADADA);
  // The caption sits 10 pixels in and 5 down in a white title strip.
  DrawText(engine, canvas, d.caption, l.title.x + 10, l.title.y + 5, kUiInk);
  int y = l.message.y;
  for (const std::string& text : Lines(d.message)) {
    // An empty message still yields one line from `Lines`, but `LayOut` gave it no height, so
    // nothing is drawn.
    if (d.message.empty()) break;
    DrawText(engine, canvas, text, l.message.x + (l.message.width - TextWidth(engine, text)) / 2, y, kUiInk);
    y += line;
  }
  FillRect(canvas, l.edit, kUiEditFace);
  FrameRect(canvas, l.edit, d.focus == 0 ? kUiHot : kUiEdge);
  const EditView v = ViewEdit(engine, d, l.edit);
  // Clipped to the edit by drawing into a canvas narrowed to it.
  Canvas inside = canvas;
  // Drawing into a canvas that starts at the edit's corner makes coordinates relative to the edit
  // and clips text to it; one less in width and height keeps the right and bottom frame lines
  // clear.
  inside.pixels = canvas.pixels + static_cast<size_t>(l.edit.y) * canvas.stride + static_cast<size_t>(l.edit.x) * 4;
  inside.width = l.edit.width - 1;
  inside.height = l.edit.height - 1;
  const EditText& e = d.edit;
  const bool composing = !e.composition.empty();
  // The selection in the shown text (none is shown while composing).
  const size_t selStart = composing ? 0 : e.SelectionStart(), selEnd = composing ? 0 : e.SelectionEnd();
  // The composition's bytes in the shown text are taken to start at the caret, clamped to the
  // text.
  const size_t compStart = std::min(e.caret, e.text.size()), compEnd = compStart + e.composition.size();
  const std::string_view shown = v.shown;
  for (size_t i = v.first; i < v.starts.size() && i < v.first + static_cast<size_t>(v.visibleLines); ++i) {
    const size_t ls = v.starts[i], le = LineEnd(v, i);
    const int ty = 4 + static_cast<int>(i - v.first) * line;
    const int left = 4 - v.shift;
    // Three runs: before, inside and after the selection.
    const size_t a = std::clamp(selStart, ls, le), b = std::clamp(selEnd, ls, le);
    // Each line is drawn in three runs; clamping the selection to the line lets a selection over
    // several lines light each one.
    const int xa = left + TextWidth(engine, shown.substr(ls, a - ls));
    const int xb = xa + TextWidth(engine, shown.substr(a, b - a));
    if (b > a) FillRect(inside, {xa, ty, xb - xa, line}, kUiHot);
    DrawText(engine, inside, shown.substr(ls, a - ls), left, ty, kUiInk);
    DrawText(engine, inside, shown.substr(a, b - a), xa, ty, kUiHotInk);
    DrawText(engine, inside, shown.substr(b, le - b), xb, ty, kUiInk);
    if (composing) {
      // The unfinished composition is underlined, as desktop edits show it.
      const size_t ca = std::clamp(compStart, ls, le), cb = std::clamp(compEnd, ls, le);
      // Lines the composition does not reach get no underline.
      if (cb > ca) {
        const int x0 = left + TextWidth(engine, shown.substr(ls, ca - ls));
        const int x1 = x0 + TextWidth(engine, shown.substr(ca, cb - ca));
        FillRect(inside, {x0, ty + line - 2, x1 - x0, 1}, kUiInk);
      }
    }
  }
  // The caret is drawn on the full canvas, only while the edit has focus.
  if (d.focus == 0 && v.caretVisible) FillRect(canvas, CaretRect(engine, v, l.edit), kUiInk);
  // In a single-line edit Return presses OK, so OK looks focused then too.
  DrawButton(engine, canvas, l.ok, "OK", d.focus == 1 || (d.focus == 0 && !d.edit.multiLine));
  if (d.cancelButton) DrawButton(engine, canvas, l.cancel, "キャンセル", d.focus == 2);
}

// --- running them -------------------------------------------------------------------------

bool RouteToWidgets(Engine& engine, const PlatformEvent& event) {
  // True when the event is consumed by widgets and must not reach the game.
  WidgetState& w = engine.menus.widgets();
  if (!w.modalOpen) {
    // A click on the window's menu bar strip opens the item's menu.
    if (event.type != EventType::kMouseButtonDown || event.y >= 0 || w.barStripHeight <= 0 ||
        event.window != engine.windows.slots[0].handle || engine.windows.display.fullScreen) {
      // Without an open widget, only a button press above the client area (y < 0) on the main
      // window, in windowed mode with a menu bar strip, is taken.
      return false;
    }
    const MenuSet& set = SetOf(engine.menus, MenuSetKind::kMenuBar);
    if (set.menus.empty()) return false;
    const int item = MenuBarItemAt(engine, set.menus[0], event.x, event.y, -w.barStripHeight);
    // Stored as item + 1 so 0 can mean no request; `MenuBarStep` opens it on the next step. A
    // press on the strip is swallowed even when it hits no item.
    if (item >= 0) w.barRequest = item + 1;
    return true;
  }
  switch (event.type) {
    case EventType::kKeyDown:
    case EventType::kMouseButtonDown:
    case EventType::kMouseWheel:
    case EventType::kTextInput:
    case EventType::kTextComposition:
    case EventType::kMenuCommand: {
      // While a widget is open, these go to it alone.
      std::lock_guard lock(w.queueLock);
      w.queue.push_back(event);
      return true;
    }
    case EventType::kMouseMove:
    case EventType::kKeyUp:
    case EventType::kMouseButtonUp: {
      // The engine sees the pointer and the releases too, so that it knows
      // where the pointer is and no key stays down for it.
      std::lock_guard lock(w.queueLock);
      // Queued for the widget but also passed on.
      w.queue.push_back(event);
      return false;
    }
    case EventType::kQuit:
    case EventType::kClose:
    case EventType::kActivate:
    case EventType::kDeactivate:
    case EventType::kDropFiles:
    case EventType::kResize:
    case EventType::kExpose:
    case EventType::kActivateRequest:
    case EventType::kMaximize:
    case EventType::kMinimize:
    case EventType::kRestore:
    case EventType::kTrayClick:
      // Window and system events stay with the engine even while a widget is open.
      return false;
  }
  return false;
}

int RunMenu(Engine& engine, const MenuSet& set, int x, int y) {
  // Returns the chosen command, or 0 for none, no menus or no main window.
  if (set.menus.empty() || engine.windows.slots[0].handle == kNoWindow) return 0;
  MenuRun run(engine, set, nullptr, 0);
  return run.Pop(x, y);
}

int RunMenuBar(Engine& engine, const MenuSet& set, int openItem, int barTop) {
  if (set.menus.empty() || engine.windows.slots[0].handle == kNoWindow) return 0;
  // Menu 0 of the bar set is the bar itself.
  MenuRun run(engine, set, &set.menus[0], barTop);
  return run.DropDown(openItem);
}

namespace {

// The button an input file's answer presses in a dialog: 1 OK, 0 Cancel.
// An answer naming a button the dialog does not have presses OK, its
// default, and says so.
int ScriptedDialogButton(const std::string& answer, bool cancelButton) {
  // "0" and "1" name the buttons by position: 0 OK, 1 Cancel.
  if (answer == "ok" || answer == "0") return 1;
  if (cancelButton && (answer == "cancel" || answer == "1")) return 0;
  std::fprintf(stderr, "korvas: input file: 'answer %s' names no button of this dialog (%s); its default 'ok' is pressed\n",
               answer.c_str(), cancelButton ? "ok, cancel" : "ok");
  return 1;
}

}  // namespace

bool RunDialog(Engine& engine, DialogModel& d) {
  // Without a main window the dialog counts as OK with the model unchanged.
  if (engine.windows.slots[0].handle == kNoWindow) return true;
  ModalSession session(engine);
  const WindowId window = engine.windows.slots[0].handle;
  engine.platform.SetTextInput(window, true);
  struct TextInputOff {
    Engine& engine;
    WindowId window;
    // Turns text input off on every way out of `RunDialog`.
    ~TextInputOff() { engine.platform.SetTextInput(window, false); }
  } off{engine, window};
  // Laid out once at the session size; hit tests and drawing use this layout throughout.
  const DialogLayout l = LayOut(engine, d, session.width(), session.height());
  EditText& edit = d.edit;
  PlaceCaret(edit, edit.caret, true);
  bool dirty = true;
  bool shift = false, control = false, dragging = false;
  Rect caretShown{};
  int result = -1;  // 1 OK, 0 Cancel
  auto type = [&](std::string_view text) {
    // Committed text replaces any unfinished composition.
    edit.composition.clear();
    TypeText(edit, text);
  };
  auto paste = [&] {
    if (std::optional<std::string> text = engine.platform.ClipboardText()) TypeText(edit, *text);
  };
  auto copy = [&](bool cut) {
    // Copy and cut do nothing without a selection.
    if (!edit.HasSelection()) return;
    engine.platform.SetClipboardText(cut ? CutSelection(edit) : SelectedText(edit));
  };
  // The edit's keys; false for a key it leaves to the dialog.
  auto editKey = [&](int key) {
    // While an input method composes, the keys are its own.
    if (!edit.composition.empty()) return true;
    // Shift+Delete cuts, Control+Insert copies, Shift+Insert pastes; Control with Home or End goes
    // to the start or end of the whole text.
    switch (key) {
      case kKeyBack: DeleteBackward(edit); return true;
      case kKeyDelete: shift ? copy(true) : static_cast<void>(DeleteForward(edit)); return true;
      case kKeyInsert:
        if (control) copy(false);
        if (shift) paste();
        return true;
      case kKeyLeft: MoveCaret(edit, CaretMove::kLeft, shift); return true;
      case kKeyRight: MoveCaret(edit, CaretMove::kRight, shift); return true;
      case kKeyHome:
        control ? PlaceCaret(edit, 0, shift) : MoveCaret(edit, CaretMove::kHome, shift);
        return true;
      case kKeyEnd:
        control ? PlaceCaret(edit, edit.text.size(), shift) : MoveCaret(edit, CaretMove::kEnd, shift);
        return true;
      case 'A':
        if (control) SelectAll(edit);
        // Letters are the edit's only with Control held; otherwise they fall through to the
        // dialog, which ignores them, as typed text arrives as text input.
        return control;
      case 'C':
      case 'X':
        if (control) copy(key == 'X');
        return control;
      case 'V':
        if (control) paste();
        return control;
    }
    return false;
  };
  while (result < 0) {
    if (dirty) {
      Canvas canvas = session.Begin(l.box);
      DrawDialog(engine, canvas, d);
      session.Show();
      // The input method's candidate window goes beside the caret.
      const Rect caret = CaretRect(engine, ViewEdit(engine, d, l.edit), l.edit);
      // The candidate window is moved only when the caret rectangle has changed.
      if (d.focus == 0 && caret != caretShown) {
        engine.platform.SetTextInputArea(window, caret);
        caretShown = caret;
      }
    }
    dirty = false;
    for (const PlatformEvent& e : session.Events()) {
      // A pointer move changes nothing unless it drags a selection.
      dirty = dirty || e.type != EventType::kMouseMove || dragging;
      // Any event other than a plain pointer move marks the dialog for redrawing.
      switch (e.type) {
        case EventType::kTextInput:
          if (d.focus == 0) type(e.text);
          break;
        case EventType::kTextComposition:
          if (d.focus == 0) SetComposition(edit, e.text, e.key);
          break;
        case EventType::kKeyDown:
        case EventType::kKeyUp:
          // The modifier state is followed from the key events the dialog sees, starting released.
          if (IsShiftKey(e.key)) shift = e.type == EventType::kKeyDown;
          if (IsControlKey(e.key)) control = e.type == EventType::kKeyDown;
          // Key releases and keys the edit took end here.
          if (e.type == EventType::kKeyUp || (d.focus == 0 && editKey(e.key))) break;
          if (e.key == kKeyReturn) {
            if (d.focus == 0 && edit.multiLine) {
              type("\n");
            } else {
              // Return presses the focused button; with the edit focused that is OK.
              result = d.focus == 2 ? 0 : 1;
            }
          } else if (e.key == kKeyEscape && d.cancelButton) {
            result = 0;
          } else if (e.key == kKeyTab) {
            // Tab cycles the focus: 0 the edit, 1 OK, 2 Cancel when present.
            d.focus = (d.focus + 1) % (d.cancelButton ? 3 : 2);
          }
          break;
        case EventType::kMouseButtonDown:
          // Only the first button counts.
          if (e.button != 0) break;
          if (Inside(l.ok, e.x, e.y)) result = 1;
          if (d.cancelButton && Inside(l.cancel, e.x, e.y)) result = 0;
          // A press in the edit starts a drag selection, extended from the old caret when Shift is
          // held; it is ignored while composing.
          if (Inside(l.edit, e.x, e.y) && edit.composition.empty()) {
            d.focus = 0;
            PlaceCaret(edit, EditOffsetAt(engine, d, l.edit, e.x, e.y), shift);
            dragging = true;
          }
          break;
        case EventType::kMouseMove:
          if (dragging) PlaceCaret(edit, EditOffsetAt(engine, d, l.edit, e.x, e.y), true);
          break;
        case EventType::kMouseButtonUp:
          if (e.button == 0) dragging = false;
          break;
        case EventType::kQuit:
        case EventType::kClose:
        case EventType::kActivate:
        case EventType::kDeactivate:
        case EventType::kMouseWheel:
        case EventType::kDropFiles:
        case EventType::kResize:
        case EventType::kExpose:
        case EventType::kActivateRequest:
        case EventType::kMaximize:
        case EventType::kMinimize:
        case EventType::kRestore:
        case EventType::kMenuCommand:
        case EventType::kTrayClick:
          break;
      }
      // The remaining events of the batch are dropped once a button is pressed.
      if (result >= 0) break;
    }
    if (result >= 0) break;
    // The input file's texts for this edit come before its answer.
    while (std::optional<std::string> text = engine.platform.TakeScriptedText()) {
      // Scripted texts are typed before the answer is read, so they land in the edit first.
      type(*text);
      dirty = true;
    }
    if (std::optional<std::string> answer = engine.platform.TakeScriptedAnswer()) {
      result = ScriptedDialogButton(*answer, d.cancelButton);
    }
    // An abandoned run closes the dialog as if OK were pressed.
    if (result < 0 && session.Abandoned()) result = 1;
    if (result < 0) session.Wait();
  }
  // An unfinished composition is not part of the answer.
  edit.composition.clear();
  // True for OK.
  return result == 1;
}

// The bar drawn into `barPixels` at the given width.
void DrawBarPixels(Engine& engine, int width, int hot) {
  // Callers have already checked that the bar set has a menu 0.
  WidgetState& w = engine.menus.widgets();
  const MenuSet& set = SetOf(engine.menus, MenuSetKind::kMenuBar);
  const int height = MenuBarHeight(engine);
  // Recorded so `PresentMenuBarStrip` can redraw when the client width changes.
  w.barWidth = width;
  w.barPixels.assign(static_cast<size_t>(width) * height * 4, 0);
  Canvas canvas{w.barPixels.data(), width, height, width * 4};
  DrawMenuBar(engine, canvas, set.menus[0], 0, hot);
}

// Runs once per step: shows the full-screen bar while the pointer is on it and runs the bar's
// menus when an item was requested.
void MenuBarStep(Engine& engine) {
  WidgetState& w = engine.menus.widgets();
  InputState& in = engine.input;
  const MenuSet& set = SetOf(engine.menus, MenuSetKind::kMenuBar);
  GameWindow& main = engine.windows.slots[0];
  const DisplayState& d = engine.windows.display;
  if (set.menus.empty() || main.handle == kNoWindow) {
    in.menuBarShown = false;
    w.barRequest = 0;
    return;
  }
  const int height = MenuBarHeight(engine);
  if (d.fullScreen) {
    // The full-screen bar shows while the pointer is at the top edge.
    const Rect client = engine.platform.WindowClientRect(main.handle);
    // The cursor is read in screen coordinates and made relative to the client area.
    int x = 0, y = 0;
    engine.platform.CursorPosition(x, y);
    x -= client.x;
    y -= client.y;
    const bool shown = y >= 0 && y < height && x >= 0 && x < client.width;
    if (shown != in.menuBarShown) {
      in.menuBarShown = shown;
      w.barDirty = true;
      if (!shown) {
        // When the overlay goes, the picture is repainted and its layer set marked dirty to cover
        // where the bar was drawn.
        RequestRepaint(engine, 0);
        if (main.layerSet) MarkSetDirty(main.layerSet);
      }
    }
    // A left-button counter of 1 over a bar item requests that item, like a press on the windowed
    // strip.
    if (shown && in.keys[kKeyMouseLeft].counter == 1) {
      const int item = MenuBarItemAt(engine, set.menus[0], x, y, 0);
      if (item >= 0) w.barRequest = item + 1;
    }
  } else if (in.menuBarShown) {
    // Out of full screen the overlay flag is cleared, once.
    in.menuBarShown = false;
  }
  // Takes and clears the request in one step; it holds item + 1.
  const int request = w.barRequest.exchange(0);
  if (request <= 0) return;
  // The full-screen bar lies at the top of the client area, the windowed strip just above it.
  const int top = d.fullScreen ? 0 : -w.barStripHeight;
  // In a window the strip is redrawn with the requested item lit before its menu opens.
  if (!d.fullScreen && w.barStripHeight > 0) {
    DrawBarPixels(engine, engine.platform.WindowClientRect(main.handle).width, request - 1);
    engine.platform.PresentMenuBar(main.handle, {w.barPixels.data(), w.barWidth, height, w.barWidth * 4});
  }
  const int chosen = RunMenuBar(engine, set, request - 1, top);
  // Only a chosen command is recorded; a cancelled run leaves the last command as it was.
  if (chosen != 0) engine.windows.requests.lastMenuCommand = chosen;
  w.barDirty = true;
  // After the run the bar is redrawn unlit and the picture marked dirty so the game covers what
  // the menus left.
  if (main.layerSet) MarkSetDirty(main.layerSet);
}

void PresentMenuBarStrip(Engine& engine) {
  WidgetState& w = engine.menus.widgets();
  const MenuSet& set = SetOf(engine.menus, MenuSetKind::kMenuBar);
  const GameWindow& main = engine.windows.slots[0];
  const DisplayState& d = engine.windows.display;
  if (set.menus.empty() || main.handle == kNoWindow) return;
  // Full screen shows the bar as an overlay only while the pointer is on it; a window shows it in
  // its strip only when one exists.
  const bool overlay = d.fullScreen && engine.input.menuBarShown;
  if (!overlay && (d.fullScreen || w.barStripHeight <= 0)) return;
  const int width = engine.platform.WindowClientRect(main.handle).width;
  // Redrawn unlit when marked dirty or when the client width changed.
  if (w.barDirty || width != w.barWidth) DrawBarPixels(engine, width, -1);
  const int height = MenuBarHeight(engine);
  const FrameView bar{w.barPixels.data(), w.barWidth, height, w.barWidth * 4};
  if (overlay) {
    // Over the picture, which the next present may draw again.
    engine.platform.Present(main.handle, bar, {0, 0, w.barWidth, height}, {0, 0, w.barWidth, height});
  } else if (w.barDirty) {
    // The strip outside the client area is sent again only after a redraw.
    engine.platform.PresentMenuBar(main.handle, bar);
  }
  // Cleared after every present, so the strip is sent once per change.
  w.barDirty = false;
}

void ChooseMenuBarCommand(Engine& engine, int commandId) {
  const MenuSet& bar = SetOf(engine.menus, MenuSetKind::kMenuBar);
  // Only positive ids that belong to the menu bar's set are taken.
  if (commandId > 0 && SetHasCommand(bar, static_cast<uint16_t>(commandId))) {
    engine.windows.requests.lastMenuCommand = commandId;
  }
}

void OnTrayClick(Engine& engine, int button) {
  const WindowId main = engine.windows.slots[0].handle;
  // Any tray click brings the main window forward and asks for a repaint.
  if (main != kNoWindow) engine.platform.RaiseWindow(main);
  RequestRepaint(engine, 0);
  // Only button 1 opens the tray pop-up, and only when the tray set has a menu.
  if (button != 1 || SetOf(engine.menus, MenuSetKind::kTray).menus.empty()) return;
  RequestPopupMenu(engine, MenuSetKind::kTray);
}

}  // namespace korvas
