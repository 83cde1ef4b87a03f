// Message formatting over typed arguments.
//
// Error texts are printf-style formats that come from a title's files, so
// they are not trusted: `FormatErrorText` takes typed arguments and renders
// each conversion from what was actually passed (a missing argument renders
// as nothing, a %s given a number renders the number), never reading past
// them; %n and %p are dropped, widths are never taken from arguments, and a
// '%' that is the trail byte of a Shift-JIS character is text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvas {

class ErrorArg {
 public:
  enum class Type : uint8_t { kInteger, kReal, kText };
  ErrorArg(int v) : type_(Type::kInteger), integer_(v) {}
  ErrorArg(unsigned v) : type_(Type::kInteger), integer_(v) {}
  ErrorArg(long v) : type_(Type::kInteger), integer_(v) {}
  ErrorArg(long long v) : type_(Type::kInteger), integer_(v) {}
  ErrorArg(unsigned long v) : type_(Type::kInteger), integer_(static_cast<int64_t>(v)) {}
  ErrorArg(double v) : type_(Type::kReal), real_(v) {}
  ErrorArg(std::string_view v) : type_(Type::kText), text_(v) {}
  ErrorArg(const char* v) : type_(Type::kText), text_(v ? v : "") {}
  ErrorArg(const std::string& v) : type_(Type::kText), text_(v) {}

  Type type() const { return type_; }
  int64_t integer() const { return integer_; }
  double real() const { return real_; }
  std::string_view text() const { return text_; }

 private:
  Type type_;
  int64_t integer_ = 0;
  double real_ = 0.0;
  std::string_view text_;
};

// printf-style formatting over typed arguments (see above).
std::string FormatErrorText(std::string_view format, std::span<const ErrorArg> args);

}  // namespace korvas
