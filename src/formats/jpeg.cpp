// JPEG files, through libjpeg's 6b interface, read from memory.
//
// Colour (three components) and grey (one) decode straight into the layer
// rows as blue, green, red with alpha 0xFF; grey is spread over the three
// colours. JPEG carries no alpha, so `hasAlpha` stays clear. Other colour
// spaces (CMYK, YCCK) are refused like any other library error.
//
// The library reports errors through its error manager; ours
// (jpeg_errors.h) jumps back into ReadJpeg, which owns no C++ objects.
#include "formats/decoders.h"
#include "formats/jpeg_errors.h"

namespace korvas {
namespace {

ErrorNumber ReadJpeg(jpeg_decompress_struct& info, JumpingErrorManager& errors, std::span<const uint8_t> bytes,
             DecodedImage& image) {
  if (setjmp(errors.jump)) return kErrorJpeg;
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  if (info.image_width > static_cast<JDIMENSION>(kMaxImageSide) ||
      info.image_height > static_cast<JDIMENSION>(kMaxImageSide)) {
    return kErrorImageSize;
  }
  if (!ImageSideOk(info.image_width) || !ImageSideOk(info.image_height)) return kErrorImageSize;
  if (info.num_components != 1 && info.num_components != 3) return kErrorJpeg;
  info.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&info);
  if (info.output_width != info.image_width || info.output_height != info.image_height ||
      info.output_components != 4) {
    return kErrorJpeg;
  }
  if (ErrorNumber error = AllocateImage(image, static_cast<int>(info.output_width), static_cast<int>(info.output_height))) {
    return error;
  }
  const size_t stride = static_cast<size_t>(info.output_width) * 4;
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = image.pixels.data() + stride * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  return kNoError;
}

}  // namespace

DecodeResult DecodeJpeg(std::span<const uint8_t> bytes, DecodedImage& image) {
  jpeg_decompress_struct info{};
  JumpingErrorManager errors{};
  info.err = UseJumpingErrors(errors);
  ErrorNumber error = ReadJpeg(info, errors, bytes, image);
  jpeg_destroy_decompress(&info);
  return Failure(error);
}

}  // namespace korvas
