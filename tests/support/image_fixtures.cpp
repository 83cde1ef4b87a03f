/*
 * Builds image files byte by byte in memory for decoder tests. BMP headers are written by hand;
 * PNG and JPEG go through libpng and libjpeg, with their output gathered into a byte vector; GIF
 * uses its own LZW encoder; and .qcg uses the format's writer. The pixel overload of MakeBmp packs
 * values into bottom-up, padded rows and passes a BmpLayout to the layout overload, while WriteBmp
 * and WriteFlatBmp put that result on disk. MakeGif lays out the blocks and calls GifLzw once per
 * image. PixelAt reads decoded pixels back for comparison, and TempPath names scratch files per
 * process.
 */
#include "support/image_fixtures.h"

#include <unistd.h>

#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

#include <jpeglib.h>

#include "formats/qcg_writer.h"

namespace korvas::test {
namespace {

// Low byte first; the bits of v above 16 are dropped.
void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
// Low half first, so the whole value ends up little-endian.
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// libpng's write callback. The io pointer is the Bytes vector that MakePng registers with
// png_set_write_fn, and each chunk libpng produces is appended to it.
void PngWriteToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
// Nothing is buffered in the vector, so flushing has nothing to do.
void PngFlush(png_structp) {}

}  // namespace

// The image must be 4 bytes per pixel, and x and y must lie inside it, since nothing is checked.
// Memory bytes 0..3 become the low to high bytes of the result, so B,G,R,A in memory reads as
// 0xAARRGGBB.
uint32_t PixelAt(const DecodedImage& image, int x, int y) {
  const uint8_t* p = image.pixels.data() + (static_cast<size_t>(y) * image.width + x) * 4;
  return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

Bytes MakeBmp(const BmpLayout& layout) {
  Bytes b = {'B', 'M'};
  // By default the offset is the 54 header bytes written below (14 + 40) plus 4 per palette entry.
  // For example, 16 entries give 118.
  uint32_t offset = layout.dataOffset ? layout.dataOffset : static_cast<uint32_t>(54 + layout.palette.size() * 4);
  // The file size field is the offset plus the pixel bytes.
  Put32(b, static_cast<uint32_t>(offset + layout.pixelBytes.size()));
  Put32(b, 0);
  Put32(b, offset);
  Put32(b, 40);
  Put32(b, static_cast<uint32_t>(layout.width));
  Put32(b, static_cast<uint32_t>(layout.height));
  Put16(b, 1);
  Put16(b, static_cast<uint32_t>(layout.bits));
  Put32(b, layout.compression);
  Put32(b, static_cast<uint32_t>(layout.pixelBytes.size()));
  Put32(b, 2835);
  Put32(b, 2835);
  Put32(b, layout.coloursUsed);
  Put32(b, 0);
  for (uint32_t c : layout.palette) Put32(b, c);
  // Fills the gap up to a larger dataOffset with zeros. An offset smaller than the header and
  // palette adds nothing: the pixels follow the palette while the field keeps the smaller value.
  if (b.size() < offset) b.resize(offset, 0);
  b.insert(b.end(), layout.pixelBytes.begin(), layout.pixelBytes.end());
  return b;
}

Bytes MakeBmp(int width, int height, const std::vector<uint32_t>& pixels, int bits) {
  BmpLayout layout;
  layout.width = width;
  layout.height = height;
  layout.bits = bits;
  // Only whole bytes per pixel are packed: 24 bits gives 3 bytes and 32 bits gives 4.
  const size_t bytesPerPixel = static_cast<size_t>(bits / 8);
  // Rows are rounded up to a multiple of 4 bytes. For example, width 3 at 24 bits is 9 bytes,
  // padded to 12.
  const size_t stride = (static_cast<size_t>(width) * bytesPerPixel + 3) & ~size_t{3};
  // The last top-down row is written first, giving the bottom-up order that the positive height in
  // the header describes.
  for (int y = height - 1; y >= 0; --y) {
    const size_t rowStart = layout.pixelBytes.size();
    for (int x = 0; x < width; ++x) {
      const uint32_t pixel = pixels[static_cast<size_t>(y) * width + x];
      // Writes the low byte first, so 0xAARRGGBB is stored as B,G,R,A. At 24 bits the alpha byte
      // is never written.
      for (size_t k = 0; k < bytesPerPixel; ++k) layout.pixelBytes.push_back(static_cast<uint8_t>(pixel >> (8 * k)));
    }
    layout.pixelBytes.resize(rowStart + stride, 0);
  }
  return MakeBmp(layout);
}

void WriteBmp(const std::filesystem::path& path, int width, int height, const std::vector<uint32_t>& pixels, int bits) {
  const Bytes file = MakeBmp(width, height, pixels, bits);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                              static_cast<std::streamsize>(file.size()));
}

void WriteFlatBmp(const std::filesystem::path& path, int width, int height, uint32_t pixel, int bits) {
  // width × height copies of the same pixel.
  WriteBmp(path, width, height, std::vector<uint32_t>(static_cast<size_t>(width) * height, pixel), bits);
}

Bytes MakePng(const PngLayout& layout) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here; the result is then an empty byte vector.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, PngWriteToVector, PngFlush);
  png_set_IHDR(png, info, layout.width, layout.height, layout.bitDepth, layout.colourType,
               layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  // Only whole triples become palette entries: 7 bytes give 2 entries and the last byte is
  // ignored.
  for (size_t i = 0; i + 2 < layout.palette.size(); i += 3) {
    palette.push_back({layout.palette[i], layout.palette[i + 1], layout.palette[i + 2]});
  }
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!layout.trns.empty()) {
    // For a palette image the trns bytes are per-entry alphas, passed through as they are.
    if (layout.colourType == PNG_COLOR_TYPE_PALETTE) {
      png_set_tRNS(png, info, layout.trns.data(), static_cast<int>(layout.trns.size()), nullptr);
    } else {
      png_color_16 key{};
      // Joins two bytes into a 16-bit big-endian sample. A grey key reads 2 bytes of trns and an
      // RGB key reads 6.
      auto sample = [&](size_t i) { return static_cast<png_uint_16>(layout.trns[i] << 8 | layout.trns[i + 1]); };
      if (layout.colourType == PNG_COLOR_TYPE_GRAY) {
        key.gray = sample(0);
      } else {
        key.red = sample(0);
        key.green = sample(2);
        key.blue = sample(4);
      }
      png_set_tRNS(png, info, nullptr, 0, &key);
    }
  }
  if (layout.gamma > 0) png_set_gAMA(png, info, layout.gamma);
  png_write_info(png, info);
  // Read after png_write_info, so it reflects the colour type. RGBA gives 4 channels and grey
  // gives 1.
  int channels = png_get_channels(png, info);
  // Bits per row, rounded up to whole bytes. For example, width 3, one channel at depth 1 is 3
  // bits, which is 1 byte.
  size_t rowBytes = (static_cast<size_t>(layout.width) * channels * layout.bitDepth + 7) / 8;
  std::vector<png_bytep> rows;
  Bytes samples = layout.samples;
  // Padded with zeros or cut to exactly height rows, so every row pointer below points inside the
  // buffer.
  samples.resize(rowBytes * layout.height);
  for (int y = 0; y < layout.height; ++y) rows.push_back(samples.data() + rowBytes * y);
  // png_write_image runs the Adam7 passes itself when interlacing was set, so rows are always
  // given in plain order.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes MakeJpeg(int width, int height, int components, const Bytes& samples, int quality) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  // libjpeg's standard error handler ends the process on a fatal error, so this function has no
  // failure return.
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates and grows the buffer; after jpeg_finish_compress, buffer and size describe
  // the whole file.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = components;
  // Any component count other than 1 is declared as RGB.
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // Rows are read tightly packed, width × components bytes each. The const_cast only satisfies
    // libjpeg's non-const row type.
    JSAMPROW row = const_cast<uint8_t*>(samples.data()) + static_cast<size_t>(info.next_scanline) * width * components;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  // The bytes are copied out before the compressor is destroyed. The buffer from jpeg_mem_dest is
  // the caller's to free.
  Bytes out(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

// A plain LZW encoder: the dictionary in a map, a clear code whenever the
// table is full.
Bytes GifLzw(const Bytes& indexes, int minimumCodeSize) {
  // The clear code is 2^minimumCodeSize, the end code is the next value, and new strings start two
  // above the clear code. For example, a minimum of 2 gives clear 4, end 5, first free code 6.
  const int clear = 1 << minimumCodeSize;
  Bytes out;
  uint32_t bits = 0;
  int bitCount = 0;
  int width = minimumCodeSize + 1;
  // Packs each code at the current width, lowest bit first, and moves every complete byte into the
  // output.
  auto emit = [&](int code) {
    bits |= static_cast<uint32_t>(code) << bitCount;
    bitCount += width;
    while (bitCount >= 8) {
      out.push_back(static_cast<uint8_t>(bits));
      bits >>= 8;
      bitCount -= 8;
    }
  };
  std::map<std::pair<int, int>, int> table;
  int next = clear + 2;
  emit(clear);
  // -1 means no string has been started yet.
  int prefix = -1;
  for (uint8_t b : indexes) {
    if (prefix < 0) {
      prefix = b;
      continue;
    }
    // A known string followed by b becomes the new, longer prefix.
    auto it = table.find({prefix, b});
    if (it != table.end()) {
      prefix = it->second;
      continue;
    }
    emit(prefix);
    // 4096 entries fill the 12-bit code space.
    if (next < 4096) {
      table[{prefix, b}] = next++;
      // Widens once next passes 2^width. For example, with a minimum of 2, assigning code 8 makes
      // next 9, which is greater than 8, so width goes from 3 to 4.
      if (next > (1 << width) && width < 12) ++width;
    } else {
      // The clear code goes out at the old width; the table and width then restart, and b begins a
      // new string without being added.
      emit(clear);
      table.clear();
      next = clear + 2;
      width = minimumCodeSize + 1;
    }
    prefix = b;
  }
  if (prefix >= 0) emit(prefix);
  // The decoder adds its last entry on reading that code, and may widen.
  if (next == (1 << width) && width < 12) ++width;
  // The end code, at the width left by the step above.
  emit(clear + 1);
  // Flushes the last partial byte, with its high bits zero.
  if (bitCount > 0) out.push_back(static_cast<uint8_t>(bits));
  return out;
}

Bytes MakeGif(const GifLayout& layout) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
  Put16(b, static_cast<uint32_t>(layout.screenWidth));
  Put16(b, static_cast<uint32_t>(layout.screenHeight));
  // The smallest n with 3·2^(n+1) ≥ bytes, giving a table of 2^(n+1) entries. For example, 12
  // bytes (4 colours) gives n = 1, and 0 bytes gives n = 0.
  auto tableBits = [](size_t bytes) {
    int n = 0;
    while ((size_t{3} << (n + 1)) < bytes) ++n;
    return n;
  };
  auto putTable = [&](const std::vector<uint8_t>& palette) {
    size_t full = size_t{3} << (tableBits(palette.size()) + 1);
    b.insert(b.end(), palette.begin(), palette.end());
    // Pads the table with zero bytes up to the full size its size field implies.
    b.resize(b.size() + (full - palette.size()), 0);
  };
  // 0x80 marks a global table, and the low bits give its size; every other field is left zero.
  b.push_back(layout.globalPalette.empty() ? 0 : static_cast<uint8_t>(0x80 | tableBits(layout.globalPalette.size())));
  b.push_back(0);
  b.push_back(0);
  if (!layout.globalPalette.empty()) putTable(layout.globalPalette);
  if (layout.loopCount >= 0) {
    const char id[] = "NETSCAPE2.0";
    b.push_back(0x21);
    b.push_back(0xFF);
    b.push_back(11);
    b.insert(b.end(), id, id + 11);
    b.push_back(3);
    b.push_back(1);
    Put16(b, static_cast<uint32_t>(layout.loopCount));
    b.push_back(0);
  }
  for (const GifImage& image : layout.images) {
    if (image.control) {
      // A graphic control block: disposal in bits 2–4, and bit 0 set only when a transparent index
      // is given.
      b.insert(b.end(), {0x21, 0xF9, 4});
      b.push_back(static_cast<uint8_t>(image.disposal << 2 | (image.transparentIndex >= 0 ? 1 : 0)));
      Put16(b, static_cast<uint32_t>(image.delay));
      b.push_back(static_cast<uint8_t>(image.transparentIndex >= 0 ? image.transparentIndex : 0));
      b.push_back(0);
    }
    b.push_back(0x2C);
    Put16(b, static_cast<uint32_t>(image.left));
    Put16(b, static_cast<uint32_t>(image.top));
    Put16(b, static_cast<uint32_t>(image.width));
    Put16(b, static_cast<uint32_t>(image.height));
    uint8_t flags = image.interlaced ? 0x40 : 0;
    if (!image.localPalette.empty()) flags |= static_cast<uint8_t>(0x80 | tableBits(image.localPalette.size()));
    b.push_back(flags);
    if (!image.localPalette.empty()) putTable(image.localPalette);
    Bytes order = image.indexes;
    // Rows are rearranged into pass order. For example, height 5 stores rows 0, 4, 2, 1, 3.
    // indexes must hold width × height values.
    if (image.interlaced) {
      order.clear();
      static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = kStart[pass]; y < image.height; y += kStep[pass]) {
          order.insert(order.end(), image.indexes.begin() + y * image.width,
                       image.indexes.begin() + (y + 1) * image.width);
        }
      }
    }
    // At least 2, and raised until 2^minimum exceeds the largest index. For example, index 9 needs
    // 4.
    int minimum = 2;
    for (uint8_t i : order) {
      while ((1 << minimum) <= i) ++minimum;
    }
    b.push_back(static_cast<uint8_t>(minimum));
    Bytes data = GifLzw(order, minimum);
    // Data goes in sub-blocks of at most 255 bytes, each preceded by its length. For example, 600
    // bytes become 255, 255 and 90.
    for (size_t at = 0; at < data.size(); at += 255) {
      size_t n = std::min<size_t>(255, data.size() - at);
      b.push_back(static_cast<uint8_t>(n));
      b.insert(b.end(), data.begin() + at, data.begin() + at + n);
    }
    // A zero-length block ends the image data.
    b.push_back(0);
  }
  b.push_back(0x3B);
  return b;
}

Bytes MakeQcg(int width, int height, const Bytes& bgra, bool zlib) {
  Bytes file;
  // bgra must hold width × height × 4 bytes for the writer.
  EncodeQcg(bgra.data(), width, height, zlib ? QcgStorage::kZlib : QcgStorage::kRaw, file);
  return file;
}

Bytes TestPicture(int width, int height) {
  Bytes p(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* q = p.data() + (static_cast<size_t>(y) * width + x) * 4;
      q[0] = static_cast<uint8_t>(x * 7);
      q[1] = static_cast<uint8_t>(y * 5);
      q[2] = static_cast<uint8_t>(x + y);
      // Alpha is 0 wherever x + y is a multiple of 5; otherwise it is 255, 195 or 135 by x % 3.
      // The colour bytes wrap modulo 256.
      q[3] = (x + y) % 5 == 0 ? 0 : static_cast<uint8_t>(255 - (x % 3) * 60);
    }
  }
  return p;
}

std::string TempPath(const std::string& name) {
  // The process id keeps parallel test runs apart. The path is only named, not created.
  return (std::filesystem::temp_directory_path() / ("korvas_decode_" + std::to_string(getpid()) + "_" + name)).string();
}

}  // namespace korvas::test
