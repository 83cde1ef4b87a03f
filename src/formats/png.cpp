// PNG files, through libpng, read from memory.
//
// Whatever the colour type, the rows come out of libpng as 8-bit blue,
// green, red, alpha: palettes, grey below 8 bits and transparency chunks are
// expanded, 16-bit channels stripped, grey turned into colour, the order
// swapped to BGR (by us, in one pass with the normalisation), and a filler alpha of 255 added where the file has no alpha
// channel. Only a real alpha channel (grey-alpha or RGB-alpha) sets
// `hasAlpha`; a palette or colour made see-through by a transparency chunk
// carries alpha bytes but is flagged opaque. A gamma chunk is honoured with a
// screen gamma of 2.2.
//
// libpng reports errors by longjmp. The jump lands in ReadPng, which owns no
// C++ objects; the pixel vector lives in the caller's DecodedImage.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "formats/decoders.h"

namespace korvas {
namespace {

struct MemoryReader {
  const uint8_t* data;
  size_t size;
  size_t position;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (count > reader->size - reader->position) png_error(png, "read past the end of the file");
  std::memcpy(out, reader->data + reader->position, count);
  reader->position += count;
}

void SilentWarning(png_structp, png_const_charp) {}

[[noreturn]] void JumpOnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

struct PngRead {
  png_structp png = nullptr;
  png_infop info = nullptr;
  MemoryReader reader{};
};

// Everything between the setjmp and the last libpng call. Returns 0 or an
// error number; the jump from a libpng error comes back here with 100200.
ErrorNumber ReadPng(PngRead& read, DecodedImage& image) {
  png_structp png = read.png;
  png_infop info = read.info;
  if (setjmp(png_jmpbuf(png))) return kErrorPng;

  // Our own size check decides, so lift libpng's smaller default limit.
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_set_read_fn(png, &read.reader, ReadFromMemory);
  png_read_info(png, info);

  png_uint_32 width = png_get_image_width(png, info);
  png_uint_32 height = png_get_image_height(png, info);
  if (width > static_cast<png_uint_32>(kMaxImageSide) || height > static_cast<png_uint_32>(kMaxImageSide)) {
    return kErrorImageSize;
  }
  if (!ImageSideOk(width) || !ImageSideOk(height)) return kErrorImageSize;

  int colourType = png_get_color_type(png, info);
  int bitDepth = png_get_bit_depth(png, info);
  bool tRns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_expand(png);
  if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand(png);
  if (tRns) png_set_expand(png);
  if (bitDepth == 16) png_set_strip_16(png);
  if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // The swap to BGR is done by SwapRedAndBlue below, together with the
  // normalisation, while each row is still in the cache.
  const bool alphaChannel = colourType == PNG_COLOR_TYPE_GRAY_ALPHA || colourType == PNG_COLOR_TYPE_RGB_ALPHA;
  if (!alphaChannel) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  double fileGamma = 0.0;
  if (png_get_gAMA(png, info, &fileGamma)) png_set_gamma(png, 2.2, fileGamma);
  int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4) return kErrorPng;

  // Rows read in one pass overwrite every byte; interlaced passes build
  // them up and start from a clear buffer.
  const Clear clear = passes == 1 ? Clear::kSpareOnly : Clear::kAll;
  if (ErrorNumber error = AllocateImage(image, static_cast<int>(width), static_cast<int>(height), clear)) return error;
  image.hasAlpha = alphaChannel;
  // Alpha bytes other than 255 come from an alpha channel or a
  // transparency chunk; only then is there anything to normalise.
  const bool mayBeTransparent = alphaChannel || tRns;
  const size_t stride = static_cast<size_t>(width) * 4;
  uint8_t* pixels = image.pixels.data();
  for (int pass = 0; pass < passes; ++pass) {
    const bool lastPass = pass == passes - 1;
    for (png_uint_32 y = 0; y < height; ++y) {
      uint8_t* row = pixels + stride * y;
      png_read_row(png, row, nullptr);
      if (lastPass) SwapRedAndBlue(row, width, mayBeTransparent ? Normalise::kYes : Normalise::kNo);
    }
  }
  // The chunks after the image data are not needed: a file cut short
  // after its last row still shows.
  return kNoError;
}

}  // namespace

DecodeResult DecodePng(std::span<const uint8_t> bytes, DecodedImage& image) {
  PngRead read;
  read.reader = MemoryReader{bytes.data(), bytes.size(), 0};
  read.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, JumpOnError, SilentWarning);
  if (!read.png) return Failure(kErrorPng);
  read.info = png_create_info_struct(read.png);
  if (!read.info) {
    png_destroy_read_struct(&read.png, nullptr, nullptr);
    return Failure(kErrorPng);
  }
  ErrorNumber error = ReadPng(read, image);
  png_destroy_read_struct(&read.png, &read.info, nullptr);
  return Failure(error);
}

}  // namespace korvas
