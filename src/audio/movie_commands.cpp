// Movie commands: MOVIE, MOVIE_STOP and MOVIE_GET.
//
// MOVIE works through its arguments in this order: the rectangle (2..5)
// replaces the stored one; a file (0) resets the rectangle values not given
// to the whole design screen, must be a plain file under the game folder
// (packs are not searched; 104060), and is stored with the playing flag
// cleared; the volume (6) is stored and applied at once; the control (1)
// stops the movie, keeping it (0), or starts it afresh (1).
//
// MOVIE_GET stores the value of its first given selector: the playing flag,
// the rectangle, the volume, or the kind of a file under the game folder
// (0 when it cannot be opened).
#include <algorithm>
#include <climits>

#include "audio/movie.h"
#include "audio/movie_decoder.h"
#include "core/command_support.h"
#include "core/engine.h"
#include "platform/files.h"
#include "shell/windows.h"
#include "storage/disk_paths.h"

namespace korvas {
namespace {

int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

int64_t FileKind(Engine& engine, std::string_view name) {
  ReadOnlyFile file;
  if (!file.Open(DiskPathOf(engine, FileCommandName(name)))) return 0;
  uint8_t head[5] = {};
  const size_t size = static_cast<size_t>(std::min<uint64_t>(file.Size(), sizeof head));
  if (!file.ReadAt(0, head, size)) return 0;
  return MovieStreamKind(head, size);
}

}  // namespace

int HandleMovie(Engine& engine) {
  if (FetchArguments(engine, Opcode::MOVIE) != 0) return -1;
  Evaluator& ev = engine.evaluator;
  MovieSystem& m = engine.movie;
  if (ev.Has(kMovieX)) m.x = Clamp32(ev.Int(kMovieX));
  if (ev.Has(kMovieY)) m.y = Clamp32(ev.Int(kMovieY));
  if (ev.Has(kMovieWidth)) m.width = Clamp32(ev.Int(kMovieWidth));
  if (ev.Has(kMovieHeight)) m.height = Clamp32(ev.Int(kMovieHeight));
  if (ev.Has(kMovieFile)) {
    const GameWindow& main = engine.windows.slots[0];
    if (!ev.Has(kMovieX)) m.x = 0;
    if (!ev.Has(kMovieY)) m.y = 0;
    if (!ev.Has(kMovieWidth)) m.width = main.width;
    if (!ev.Has(kMovieHeight)) m.height = main.height;
    const std::string name = FileCommandName(ev.TextOf(kMovieFile));
    if (name.empty() || !IsReadableFile(DiskPathOf(engine, name))) {
      ReportError(engine, kErrorFileMissing, Fatal::kYes, name);
      return -1;
    }
    // The movie named before no longer shows: it stops with the flag.
    PauseMovie(engine);
    m.fileName = name;
  }
  if (ev.Has(kMovieVolume)) {
    m.volume = Clamp32(ev.Int(kMovieVolume));
    ApplyMovieVolume(engine);
  }
  if (ev.Has(kMoviePlay)) {
    switch (ev.Int(kMoviePlay)) {
      case 0:
        PauseMovie(engine);
        break;
      case 1:
        if (!StartMovie(engine)) return -1;
        break;
      default:
        break;
    }
  }
  return 0;
}

int HandleMovieStop(Engine& engine) {
  if (FetchArguments(engine, Opcode::MOVIE_STOP) != 0) return -1;
  ReleaseMovie(engine);
  return 0;
}

int HandleMovieGet(Engine& engine) {
  if (FetchArguments(engine, Opcode::MOVIE_GET) != 0) return -1;
  Evaluator& ev = engine.evaluator;
  const MovieSystem& m = engine.movie;
  int64_t value = 0;
  if (ev.Has(kMovieGetPlaying)) {
    value = m.playing ? 1 : 0;
  } else if (ev.Has(kMovieGetX)) {
    value = m.x;
  } else if (ev.Has(kMovieGetY)) {
    value = m.y;
  } else if (ev.Has(kMovieGetWidth)) {
    value = m.width;
  } else if (ev.Has(kMovieGetHeight)) {
    value = m.height;
  } else if (ev.Has(kMovieGetVolume)) {
    value = m.volume;
  } else if (ev.Has(kMovieGetFileKind)) {
    value = FileKind(engine, ev.TextOf(kMovieGetFileKind));
  } else {
    return 0;
  }
  VariableRef ref;
  if (!DestinationVariable(engine, kMovieGetResult, ref)) return ev.failed ? -1 : 0;
  return StoreNumber(engine, ref, value) ? 0 : -1;
}

}  // namespace korvas
