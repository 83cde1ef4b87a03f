#include "base/message_format.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "base/sjis.h"

namespace korvas {
namespace {

// Widths and precisions above this are cut to it: a message is at most a few
// thousand bytes, and a title's text must not make the formatter write
// gigabytes.
constexpr int kMaxFieldWidth = 4095;

// The flags, width and precision of a conversion as written; its length
// modifiers (h, l, ll, L, q, j, z, t, I, I32, I64) are dropped, since the
// argument's own type decides how it is printed.
std::string CleanSpec(std::string_view spec) {
  std::string out;
  size_t i = 0;
  while (i < spec.size() && std::string_view("-+ #0").find(spec[i]) != std::string_view::npos) out += spec[i++];
  auto number = [&] {
    int value = 0;
    bool any = false;
    while (i < spec.size() && spec[i] >= '0' && spec[i] <= '9') {
      value = std::min(value * 10 + (spec[i] - '0'), kMaxFieldWidth);
      any = true;
      ++i;
    }
    if (any) out += std::to_string(value);
  };
  number();
  if (i < spec.size() && spec[i] == '.') {
    out += '.';
    ++i;
    number();
  }
  return out;
}

int64_t ToInteger(double v) {
  if (!(v == v)) return 0;
  if (v >= 9223372036854775807.0) return INT64_MAX;
  if (v <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(v);
}

template <class T>
void AppendFormatted(std::string& out, const std::string& fmt, T value) {
  char buffer[kMaxFieldWidth + 512];
  const int n = std::snprintf(buffer, sizeof buffer, fmt.c_str(), value);
  if (n > 0) out.append(buffer, static_cast<size_t>(std::min<int>(n, sizeof buffer - 1)));
}

// One conversion of a printf format, rendered from a typed argument.
void FormatOne(std::string& out, std::string_view spec, char conversion, const ErrorArg* arg) {
  if (!arg) return;  // a conversion without its argument renders as nothing
  const std::string fmt = "%" + CleanSpec(spec);
  switch (conversion) {
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
    case 'o':
    case 'c': {
      if (arg && arg->type() == ErrorArg::Type::kText) {
        out.append(arg->text());
        return;
      }
      int64_t v = 0;
      if (arg) v = arg->type() == ErrorArg::Type::kReal ? ToInteger(arg->real()) : arg->integer();
      if (conversion == 'c') {
        out.push_back(static_cast<char>(v));
        return;
      }
      AppendFormatted(out, fmt + "ll" + conversion, static_cast<long long>(v));
      return;
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G': {
      if (arg && arg->type() == ErrorArg::Type::kText) {
        out.append(arg->text());
        return;
      }
      double v = 0.0;
      if (arg) v = arg->type() == ErrorArg::Type::kReal ? arg->real() : static_cast<double>(arg->integer());
      AppendFormatted(out, fmt + conversion, v);
      return;
    }
    default: {  // 's' and anything unknown: the argument as text
      std::string text;
      if (arg) {
        switch (arg->type()) {
          case ErrorArg::Type::kText:
            text = arg->text();
            break;
          case ErrorArg::Type::kInteger:
            text = std::to_string(arg->integer());
            break;
          case ErrorArg::Type::kReal:
            text = std::to_string(arg->real());
            break;
        }
      }
      // Width and precision in bytes, as printf counts them, but a
      // precision never cuts a double-byte character in two.
      const std::string clean = CleanSpec(spec);
      const size_t dot = clean.find('.');
      const std::string head = clean.substr(0, dot);
      const size_t firstDigit = head.find_first_of("123456789");
      const size_t width = firstDigit == std::string::npos ? 0 : std::stoul(head.substr(firstDigit));
      const bool left = head.find('-') != std::string::npos;
      if (dot != std::string::npos) {
        const size_t precision = dot + 1 < clean.size() ? std::stoul(clean.substr(dot + 1)) : 0;
        size_t keep = 0;
        while (keep < text.size() && keep + SjisCharLength(text, keep) <= precision) keep += SjisCharLength(text, keep);
        text.resize(keep);
      }
      if (!left && text.size() < width) out.append(width - text.size(), ' ');
      out += text;
      if (left && text.size() < width) out.append(width - text.size(), ' ');
      return;
    }
  }
}

}  // namespace

std::string FormatErrorText(std::string_view format, std::span<const ErrorArg> args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out.push_back(c);
      // A Shift-JIS trail byte may be '%': copy the pair untouched.
      if (IsSjisLeadByte(c) && i + 1 < format.size()) out.push_back(format[++i]);
      continue;
    }
    size_t start = i + 1;
    size_t j = start;
    while (j < format.size() && std::string_view("-+ #0123456789.*lhILqjzt").find(format[j]) != std::string_view::npos) {
      ++j;
    }
    if (j >= format.size()) {
      out.append(format.substr(i));
      break;
    }
    char conversion = format[j];
    if (conversion == '%') {
      out.push_back('%');
      i = j;
      continue;
    }
    std::string_view spec = format.substr(start, j - start);
    if (spec.find('*') != std::string_view::npos) spec = {};  // no widths taken from arguments
    if (conversion == 'n' || conversion == 'p') {
      i = j;  // never write through or print a pointer from a file's format
      continue;
    }
    const ErrorArg* arg = next < args.size() ? &args[next] : nullptr;
    ++next;
    FormatOne(out, spec, conversion, arg);
    i = j;
  }
  return out;
}

}  // namespace korvas
