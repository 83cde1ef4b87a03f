// The image converter behind `korvas-pack qcg` and `korvas-pack png`.
//
//   korvas-pack qcg IN.(png|bmp|jpg) OUT.qcg [--raw]   → ConvertToQcg
//   korvas-pack png IN.qcg OUT.png                     → ConvertQcgToPng
//
// Pictures are read with the engine's own decoders, so a converted file
// shows in the engine exactly as its source did (transparent pixels
// normalised). Failures come back as one line of English for the tool to
// print; the functions never report through an engine.
#pragma once

#include <string>

#include "formats/image.h"
#include "formats/qcg_writer.h"

namespace korvas {

// Reads and decodes a PNG, BMP, JPEG (.jpg), GIF or .qcg file, chosen by its
// extension as the engine chooses. False with `error` set on failure.
bool ReadImageFile(const std::string& path, DecodedImage& image, std::string& error);

// IN (PNG, BMP or JPEG) → OUT.qcg with the given storage.
bool ConvertToQcg(const std::string& in, const std::string& out, QcgStorage storage, std::string& error);

// IN.qcg → OUT.png with its alpha channel.
bool ConvertQcgToPng(const std::string& in, const std::string& out, std::string& error);

}  // namespace korvas
