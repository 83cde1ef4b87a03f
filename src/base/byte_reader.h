// A bounds-checked little-endian reader over a loaded file.
//
// Every loader of a compiled file walks its bytes through this reader. A
// read past the end does not happen: it sets `ok` to false and yields zero,
// so a loader can read a whole record and test `ok` once afterwards.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace korvas {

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
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(data_[pos_ + i]) << (8 * i);
    pos_ += n;
    return v;
  }

  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace korvas
