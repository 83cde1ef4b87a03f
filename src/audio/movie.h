// Movies over the game screen.
//
// A title plays one movie at a time (an opening, an ending) over the main
// window. The settings file chooses one of two players for the whole run;
// here both are the same FFmpeg player (movie_player.h) and keep only what
// scripts and players can see of their difference:
//
//   player                 rectangle on the window            failures
//   filter graph (1)       design rectangle scaled to the     empty name 101510,
//                          view, at the view offset           no movie 101520
//   command string (0)     the same in the largest area of    silent
//                          the design aspect in the client
//                          (fit scaling), else the view
//
// While a movie plays, the frame step does not compose or present the game
// scene: the window keeps its last picture, and the movie step presents the
// newest due movie frame over it at the rectangle (recomputed every frame,
// so the movie follows a switch to or from full screen). When the movie's
// end has passed, the playing flag clears and the scene is presented again
// in full.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "graphics/image_ops.h"
#include "platform/platform.h"

namespace korvas {

struct Engine;
class MoviePlayer;

enum class MovieMethod : uint8_t { kCommandString = 0, kFilterGraph = 1 };

struct MovieSystem {
  MovieSystem();
  ~MovieSystem();

  std::string fileName;  // as stored by MOVIE (lower case, '\' separators); empty when none
  bool playing = false;
  int32_t x = 0, y = 0, width = 0, height = 0;  // design pixels
  int32_t volume = 256;
  std::unique_ptr<MoviePlayer> player;
  // Where the last frame went, and the client size then: a change presents
  // the scene again under the movie.
  Rect shownAt;
  Rect shownClient;
};

MovieMethod ConfiguredMovieMethod(const Engine& engine);

// The rectangle in client pixels for the stored design rectangle.
Rect MovieRectangle(Engine& engine);

// Starts the stored movie (the name in `fileName`); false after a failure
// (reported for the filter-graph player).
bool StartMovie(Engine& engine);
// The row movie pictures shown at their own size are converted with: the
// engine's image row where it is a vector one, else none (FFmpeg's own
// converter is quicker than the scalar row).
Yuv420RowFn MoviePictureRows(const Engine& engine);
// Stops the movie and keeps it (MOVIE with control 0).
void PauseMovie(Engine& engine);
// Stops and releases the movie (MOVIE_STOP, shutdown).
void ReleaseMovie(Engine& engine);
void ApplyMovieVolume(Engine& engine);

// A movie occupies the main window: the game scene is not drawn.
bool MovieOccupiesWindow(const Engine& engine);
// The frame step's part, before the scripts: clears the playing flag once
// the movie has ended (and has the scene presented again).
void MovieFrameStep(Engine& engine);
// Presents the due movie frame over the main window; true asks the engine
// to end.
bool PresentMovie(Engine& engine);

// Shutdown: the player is stopped and released.
void CloseMoviePlayers(Engine& engine);

}  // namespace korvas
