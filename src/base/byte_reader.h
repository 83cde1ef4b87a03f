// Little-endian numbers in bytes: the one place that reads and writes them.
//
// `ByteReader` walks a loaded file: every loader of a compiled file reads its
// bytes through it. A read past the end does not happen: it sets `ok` to
// false and yields zero, so a loader can read a whole record and test `ok`
// once afterwards. `ByteWriter` is its mirror for the files and headers
// the engine and the tools write: it appends numbers, bytes and texts to a
// byte vector the caller owns, and cannot fail. The plain `LoadLe*` and
// `StoreLe*` functions serve formats read at fixed offsets and fields filled
// in after the fact, where the caller checks the bounds.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace korvas {

inline uint64_t LoadLe(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}
inline uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(LoadLe(p, 2)); }
inline uint32_t LoadLe32(const uint8_t* p) { return static_cast<uint32_t>(LoadLe(p, 4)); }
inline uint64_t LoadLe64(const uint8_t* p) { return LoadLe(p, 8); }

inline void StoreLe(uint8_t* p, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void StoreLe16(uint8_t* p, uint16_t v) { StoreLe(p, v, 2); }
inline void StoreLe32(uint8_t* p, uint32_t v) { StoreLe(p, v, 4); }
inline void StoreLe64(uint8_t* p, uint64_t v) { StoreLe(p, v, 8); }

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> data, size_t position = 0) : data_(data), pos_(position) {
    if (pos_ > data_.size()) Fail();
  }

  bool ok() const { return ok_; }
  size_t position() const { return pos_; }
  size_t remaining() const { return ok_ ? data_.size() - pos_ : 0; }

  uint8_t U8() { return static_cast<uint8_t>(Little(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Little(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Little(4)); }
  int32_t I32() { return static_cast<int32_t>(Little(4)); }
  int64_t I64() { return static_cast<int64_t>(Little(8)); }
  double F64() {
    uint64_t bits = Little(8);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }

  // The next `n` bytes; empty (and not ok) when fewer remain.
  std::span<const uint8_t> Bytes(size_t n) {
    if (!ok_ || n > data_.size() - pos_) {
      Fail();
      return {};
    }
    auto out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
  }

  // A NUL-terminated text (without its NUL); not ok when the NUL is missing.
  std::string_view CString() {
    if (!ok_) return {};
    const void* nul = std::memchr(data_.data() + pos_, 0, data_.size() - pos_);
    if (!nul) {
      Fail();
      return {};
    }
    size_t n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (data_.data() + pos_));
    std::string_view text(reinterpret_cast<const char*>(data_.data() + pos_), n);
    pos_ += n + 1;
    return text;
  }

  void Skip(size_t n) { Bytes(n); }
  void Fail() {
    ok_ = false;
    pos_ = data_.size();
  }

 private:
  uint64_t Little(size_t n) {
    if (!ok_ || n > data_.size() - pos_) {
      Fail();
      return 0;
    }
    const uint64_t v = LoadLe(data_.data() + pos_, n);
    pos_ += n;
    return v;
  }

  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  bool ok_ = true;
};

class ByteWriter {
 public:
  explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}

  // Where the next byte goes: the offset of a field to fill in later.
  size_t position() const { return out_.size(); }

  void U8(uint8_t v) { out_.push_back(v); }
  void U16(uint16_t v) { Little(v, 2); }
  void U32(uint32_t v) { Little(v, 4); }
  void I32(int32_t v) { Little(static_cast<uint32_t>(v), 4); }
  void I64(int64_t v) { Little(static_cast<uint64_t>(v), 8); }
  void F64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    Little(bits, 8);
  }

  void Bytes(std::span<const uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
  // The characters of a text, without a NUL.
  void Text(std::string_view text) { out_.insert(out_.end(), text.begin(), text.end()); }
  // `n` bytes of `value`.
  void Fill(size_t n, uint8_t value) { out_.insert(out_.end(), n, value); }

 private:
  void Little(uint64_t v, size_t n) {
    const size_t at = out_.size();
    out_.resize(at + n);
    StoreLe(out_.data() + at, v, n);
  }

  std::vector<uint8_t>& out_;
};

}  // namespace korvas
