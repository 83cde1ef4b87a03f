/*
 * Plays movies for the engine through a MoviePlayer held in engine.movie, whose x, y, width and
 * height are in the game window's pixels. StartMovie opens the file and starts the player at the
 * size MovieRectangle maps those values to on screen. MovieFrameStep ends playback when the player
 * reports the end, and PresentMovie draws the current frame into the main window on each pass,
 * redrawing the scene underneath when the area or window changes. PauseMovie, ReleaseMovie and
 * CloseMoviePlayers all stop the player; the first two also request a repaint when a movie was
 * showing.
 */
#include "audio/movie.h"

#include <algorithm>
#include <mutex>

#include "audio/movie_player.h"
#include "audio/sound.h"
#include "core/engine.h"
#include "graphics/image_ops.h"
#include "shell/windows.h"
#include "storage/disk_paths.h"
#include "storage/settings.h"

namespace korvas {
namespace {

int32_t Scaled(int64_t value, int64_t to, int64_t from) {
  // With a zero source size the value passes unscaled; otherwise value*to/from is computed in 64
  // bits and clamped to int32. For example, x 160 with area 1280 and game 640 gives 320.
  if (from == 0) return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
  return static_cast<int32_t>(std::clamp<int64_t>(value * to / from, INT32_MIN, INT32_MAX));
}

// The largest rectangle of the game's aspect inside `client`, centred.
Rect FittedArea(int gameWidth, int gameHeight, int clientWidth, int clientHeight) {
  if (gameWidth <= 0 || gameHeight <= 0) return {0, 0, clientWidth, clientHeight};
  int width = clientWidth;
  // For a 640x480 game in a 1920x1080 client, the first try gives height 1440, which is too tall.
  // So height becomes 1080 and width 1440, giving x 240 and y 0.
  int height = static_cast<int>(int64_t{clientWidth} * gameHeight / gameWidth);
  if (height > clientHeight) {
    height = clientHeight;
    width = static_cast<int>(int64_t{clientHeight} * gameWidth / gameHeight);
  }
  return {(clientWidth - width) / 2, (clientHeight - height) / 2, width, height};
}

void ReleasePlayer(MovieSystem& m) {
  // The player is stopped before it is destroyed.
  if (m.player) m.player->Stop();
  m.player.reset();
}

}  // namespace

MovieSystem::MovieSystem() = default;
MovieSystem::~MovieSystem() { ReleasePlayer(*this); }

MovieMethod ConfiguredMovieMethod(const Engine& engine) {
  // Only a setting of 0 selects the command string; any other value selects the filter graph.
  return engine.settings.movieMethod == 0 ? MovieMethod::kCommandString : MovieMethod::kFilterGraph;
}

Rect MovieRectangle(Engine& engine) {
  const MovieSystem& m = engine.movie;
  const GameWindow& main = engine.windows.slots[0];
  DisplayState& d = engine.windows.display;
  Rect area;
  {
    // The display fields are read under its lock. In full-screen or maximised mode the view is
    // centred in the mode, and only the command-string method with fit scaling narrows the area to
    // the game's aspect.
    std::lock_guard lock(d.lock);
    const bool centred = d.fullScreen || d.maximizedMode;
    area = {centred ? (d.mode.width - d.view.width) / 2 : 0, centred ? (d.mode.height - d.view.height) / 2 : 0,
            d.view.width, d.view.height};
    if (ConfiguredMovieMethod(engine) == MovieMethod::kCommandString && d.scalingMode == ScalingMode::kFit) {
      const int clientWidth = centred ? d.mode.width : d.view.width;
      const int clientHeight = centred ? d.mode.height : d.view.height;
      area = FittedArea(main.width, main.height, clientWidth, clientHeight);
    }
  }
  return {area.x + Scaled(m.x, area.width, main.width), area.y + Scaled(m.y, area.height, main.height),
          Scaled(m.width, area.width, main.width), Scaled(m.height, area.height, main.height)};
}

Yuv420RowFn MoviePictureRows(const Engine& engine) {
  const Yuv420RowFn rows = engine.imageOps.rows.yuv420;
  // The scalar row function counts as none, so the player gets nullptr unless another row function
  // is installed.
  return rows != ScalarImageOpRows().yuv420 ? rows : nullptr;
}

bool StartMovie(Engine& engine) {
  MovieSystem& m = engine.movie;
  const MovieMethod method = ConfiguredMovieMethod(engine);
  // Only the filter-graph method requires a name and reports failures. The command-string method
  // reports nothing, and StartMovie returns true even when nothing plays.
  if (method == MovieMethod::kFilterGraph && m.fileName.empty()) {
    ReportErrorNoArgs(engine, kErrorMovieName, Fatal::kNo);
    return false;
  }
  ReleasePlayer(m);
  m.playing = false;
  auto player = std::make_unique<MoviePlayer>();
  if (m.fileName.empty() || !player->Open(DiskPathOf(engine, m.fileName), MoviePictureRows(engine))) {
    Trace(engine, "the movie %s does not play", m.fileName.c_str());
    if (method == MovieMethod::kFilterGraph) {
      ReportErrorNoArgs(engine, kErrorMoviePlay, Fatal::kNo);
      return false;
    }
    return true;  // the command-string player fails silently
  }
  const Rect rect = MovieRectangle(engine);
  // The player gets the sound device only while it is open.
  SoundDevice* device = engine.sound.deviceOpen ? engine.sound.device.get() : nullptr;
  player->Start(engine.platform, device, MovieAttenuation(m.volume), rect.width, rect.height);
  m.player = std::move(player);
  m.playing = true;
  // Cleared so that the first PresentMovie compares against empty rectangles.
  m.shownAt = {};
  m.shownClient = {};
  return true;
}

void PauseMovie(Engine& engine) {
  MovieSystem& m = engine.movie;
  if (m.player) m.player->Stop();
  // The player is kept, stopped, and the repaint brings the scene back only if a movie was
  // showing.
  if (m.playing) RequestRepaint(engine, 0);
  m.playing = false;
}

void ReleaseMovie(Engine& engine) {
  MovieSystem& m = engine.movie;
  ReleasePlayer(m);
  if (m.playing) RequestRepaint(engine, 0);
  // Releasing also forgets the name and sets the volume back to 256.
  m.fileName.clear();
  m.playing = false;
  m.volume = 256;
}

void ApplyMovieVolume(Engine& engine) {
  MovieSystem& m = engine.movie;
  if (m.player) m.player->SetAttenuation(MovieAttenuation(m.volume));
}

bool MovieOccupiesWindow(const Engine& engine) { return engine.movie.playing; }

void MovieFrameStep(Engine& engine) {
  MovieSystem& m = engine.movie;
  if (!m.playing || !m.player) return;
  if (!m.player->Ended(m.player->Now())) return;
  // The completion notice: the player stops, the scene comes back.
  m.player->Stop();
  m.playing = false;
  RequestRepaint(engine, 0);
}

bool PresentMovie(Engine& engine) {
  MovieSystem& m = engine.movie;
  GameWindow& main = engine.windows.slots[0];
  // Without a player or a visible window nothing is drawn, and the engine's quit flag is the
  // result.
  if (!m.player || main.handle == kNoWindow || !main.visible) return engine.run.quit;
  const Rect rect = MovieRectangle(engine);
  m.player->SetFrameSize(rect.width, rect.height);
  const Rect clientRect = engine.platform.WindowClientRect(main.handle);
  const Rect client{0, 0, clientRect.width, clientRect.height};
  MovieFrame* frame = m.player->TakeFrame(m.player->Now());
  // A pending repaint, a moved area or a resized client redraws the scene first. With no new frame
  // ready, the last shown one is drawn again over it, and a true result from PresentGameWindow is
  // returned at once.
  const bool whole = main.repaintPending || rect != m.shownAt || client != m.shownClient;
  if (whole) {
    // The scene as it stood when the movie began, bars included, under it.
    RequestRepaint(engine, 0);
    if (PresentGameWindow(engine, 0)) return true;
    if (!frame) frame = m.player->Shown();
  }
  m.shownAt = rect;
  m.shownClient = client;
  if (!frame || frame->width <= 0 || frame->height <= 0) return engine.run.quit;
  // Only the part inside the client area.
  const int left = std::max(rect.x, 0), top = std::max(rect.y, 0);
  // Suppose rect x is -10 with a 100-pixel frame in an 80-pixel client. Then left is 0 and right
  // is 80, so the source from x 10, 80 pixels wide, is drawn at x 0.
  const int right = std::min(rect.x + frame->width, client.width);
  const int bottom = std::min(rect.y + frame->height, client.height);
  if (right <= left || bottom <= top) return engine.run.quit;
  const FrameView view{frame->bgra.data(), frame->width, frame->height, frame->width * 4};
  engine.platform.Present(main.handle, view, {left - rect.x, top - rect.y, right - left, bottom - top},
                          {left, top, right - left, bottom - top});
  return engine.run.quit;
}

void CloseMoviePlayers(Engine& engine) {
  MovieSystem& m = engine.movie;
  ReleasePlayer(m);
  m.playing = false;
}

}  // namespace korvas
