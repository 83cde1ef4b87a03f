#include "base/message_format.h"

#include <algorithm>
#include <cstdio>

#include "base/sjis.h"

namespace korvas {
namespace {

// One conversion of a printf format, rendered from a typed argument.
void FormatOne(std::string& out, std::string_view spec, char conversion, const ErrorArg* arg) {
  // Rebuild a safe C format: flags, width and precision as written, our own
  // length modifier for the argument's real type.
  std::string fmt = "%";
  for (char c : spec) {
    if (c == 'l' || c == 'h' || c == 'I' || c == 'L' || c == 'q' || c == 'j' || c == 'z' || c == 't') continue;
    if (c == '6' && !fmt.empty() && fmt.back() == 'I') continue;
    fmt += c;
  }
  char buffer[512];
  int n = 0;
  switch (conversion) {
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
    case 'o':
    case 'c': {
      int64_t v = 0;
      if (arg) v = arg->type() == ErrorArg::Type::kReal ? static_cast<int64_t>(arg->real()) : arg->integer();
      if (arg && arg->type() == ErrorArg::Type::kText) {
        out.append(arg->text());
        return;
      }
      if (conversion == 'c') {
        out.push_back(static_cast<char>(v));
        return;
      }
      fmt += "ll";
      fmt += conversion;
      n = std::snprintf(buffer, sizeof buffer, fmt.c_str(), static_cast<long long>(v));
      break;
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G': {
      double v = 0.0;
      if (arg) v = arg->type() == ErrorArg::Type::kReal ? arg->real() : static_cast<double>(arg->integer());
      if (arg && arg->type() == ErrorArg::Type::kText) {
        out.append(arg->text());
        return;
      }
      fmt += conversion;
      n = std::snprintf(buffer, sizeof buffer, fmt.c_str(), v);
      break;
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
      fmt += 's';
      n = std::snprintf(buffer, sizeof buffer, fmt.c_str(), text.c_str());
      if (n >= static_cast<int>(sizeof buffer)) {
        out += text;  // too long for the buffer: the text itself, unpadded
        return;
      }
      break;
    }
  }
  if (n > 0) out.append(buffer, static_cast<size_t>(std::min<int>(n, sizeof buffer - 1)));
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
