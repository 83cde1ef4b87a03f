// The CPU compositor: layer sets turned into pixels.
//
// A layer set owns a canvas; composing it blends its visible children,
// bottom to top, into that canvas, limited to the set's dirty rectangle, and
// composes child sets first. A child set is blended into its parent as an
// opaque image; a window's root set keeps its alpha for presentation.
//
// Before drawing, an occlusion scan looks for the top-most child that
// covers the whole dirty rectangle with opaque pixels (visible, normal mode,
// full opacity, no alpha, no running transition); drawing starts there and
// nothing below it is cleared or blended. Without a cover the dirty
// rectangle is cleared to zero first.
//
// The layers between two child sets are drawn together, in bands of rows:
// the canvas rows of a band go through all of them while they are still
// in the worker's cache, and each layer is still read in long runs. The
// bands are shared out to the image workers in turn. For every row the
// layers are first looked at from the top down: where a layer writes all
// four bytes of its pixels whatever lies below (plain copies, and the
// opaque pixels of normal layers with alpha at full opacity) everything
// below it, the clear and the cover included, is hidden, in groups of 8
// canvas pixels. Then the row is drawn from the bottom up, each layer only
// where it is not hidden. The vector rows blend pixels in pairs counted
// from the start of the layer's clipped row, and the last pixel of an odd
// row by the plain formula; a layer drawn in pieces keeps that pairing
// (the pixels a piece grows by lie hidden), so every pixel comes out as if
// the layers had been drawn whole, one after the other. When the layer
// over the cover is a normal transition without alpha (a new background
// wiping in over the old one), the cover's copy and the transition go in
// one pass that reads the cover's pixels where the transition would read
// the canvas.
//
// What the two looks find is a list of steps (a layer, a row, a run of
// columns), kept with what it follows from: the dirty rectangle and each
// layer's place, clip and pixel facts. The next frame whose batch has not
// changed in these runs the kept steps without looking again: a transition
// running on, or layers that stand still while others change opacity or
// colours.
//
// Each child is clipped to the dirty rectangle and blended by a kernel
// chosen from the table in blend_kernels.h: the family follows from its
// alpha and its rule layer (a transition that reveals the layer where the
// rule image's blue byte is bright, as the progress grows), the opacity
// form from its opacity. A layer whose pixels are the set's own canvas is
// drawn alone, whole, between the others.
//
// Transition weights: TT[v] for every rule byte v, rebuilt for each layer
// drawn with a rule. A hard edge (vagueness 256) shows rule bytes at or
// above 256 − progress; a soft edge ramps with the vagueness. The weights
// are scaled by the layer's opacity; only weights above 1 draw.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/object_tree.h"
#include "graphics/blend_kernels.h"

namespace korvas {

struct Engine;
struct LayerRecord;
struct ComposeScratch;

// Switches of the engine settings file that concern the compositor (both on
// by default; the settings reader sets them once it exists).
struct CompositorSettings {
  bool allowSse = true;
  bool allowSse2 = true;
};

struct Compositor {
  CompositorSettings settings;
  CpuFeatures cpu;
  bool simdDisabled = false;  // KORVAS_DISABLE_SIMD=1
  BlendTables tables;
  BlendKernelSet kernels;
  std::array<int32_t, 256> tt{};  // transition weights of the layer being drawn
  RuleLanes ttLanes;
  // The layers of the batch being drawn, the workers' row maps and the kept
  // steps of recent batches (compose scratch, kept between frames; its type
  // is the compositor's own).
  std::shared_ptr<ComposeScratch> scratch;
  uint64_t layersBlended = 0;     // blend jobs run (tests, traces)
};

// Builds the blend tables (once) and chooses the kernels for this
// processor and the settings.
void SelectBlendKernels(Engine& engine);

// Fills TT for a progress 0..255, a vagueness and an opacity.
void BuildTransitionWeights(int progress, int vagueness, int opacity, int32_t* tt);

// Composes the dirty area of a layer set; `nested` is 1 for a child set.
// Returns -1 after error 100310 (a rule layer of another size), else 0.
int ComposeSet(Engine& engine, ObjectNode<LayerRecord>* node, int nested);

// Composes the dirty area of game window `index`'s layer set; true asks the
// engine to end.
bool RenderGameWindow(Engine& engine, int index);

}  // namespace korvas
