// Little-endian byte output for the file writers.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace korvasc {

// Every value is appended to one growing vector, least significant byte first. For example,
// U32(0x11223344) appends 44 33 22 11.
class ByteWriter {
 public:
  void U8(uint8_t v) { out_.push_back(v); }
  void U16(uint16_t v) { Little(v, 2); }
  void I32(int32_t v) { Little(static_cast<uint32_t>(v), 4); }
  void U32(uint32_t v) { Little(v, 4); }
  void I64(int64_t v) { Little(static_cast<uint64_t>(v), 8); }
  void F64(double v) {
    uint64_t bits;
    // memcpy copies the double's bit pattern into an integer, which is then written as eight
    // little-endian bytes.
    std::memcpy(&bits, &v, 8);
    Little(bits, 8);
  }
  void Bytes(std::string_view b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void Bytes(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void CString(std::string_view s) {
    Bytes(s);
    U8(0);
  }
  void Zeros(size_t n) { out_.insert(out_.end(), n, 0); }
  // PatchI32 overwrites four bytes that were already written. at + 4 must not exceed size(),
  // because operator[] does not grow the vector.
  void PatchI32(size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) out_[at + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
  }
  size_t size() const { return out_.size(); }
  std::vector<uint8_t>& data() { return out_; }
  // Take moves the buffer out; after it, the writer's buffer is in a moved-from state.
  std::vector<uint8_t> Take() { return std::move(out_); }

 private:
  void Little(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  std::vector<uint8_t> out_;
};

}  // namespace korvasc
