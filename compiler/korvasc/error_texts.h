// The error texts a title ships in its compiled error file: one printf
// format per error number the engine reports, with the placeholders in the
// order the engine passes its arguments. A title may replace any of them
// through `errors.txt` in its source folder ("NUMBER text", "\n" for a line
// break).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace korvasc {

// Shift-JIS texts in number order.
std::vector<std::pair<int32_t, std::string>> DefaultErrorTexts();
void SetErrorText(std::vector<std::pair<int32_t, std::string>>& texts, int32_t number, std::string sjis);

// The run-time library's error texts for errno 0..36 (command table file).
std::vector<std::string> ErrnoTexts();

}  // namespace korvasc
