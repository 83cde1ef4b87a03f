/*
 * Builds the system variable table once from the X-macros in system_variables.def and adds three
 * variables for each listed key. The table is then sorted by number, so lookup by number can
 * binary-search while lookup by name scans it in order.
 */
#include "base/system_variables.h"

#include <algorithm>

namespace korvas {
namespace {

struct KeyName {
  uint8_t index;
  const char* name;
};

constexpr KeyName kKeys[] = {
#define KEY(index, name) {index, name},
#include "base/system_variables.def"
#undef KEY
};
// With at most 128 listed keys, the KEYCODE run never overlaps another run. The second assert ties
// each run's length to the joystick numbers that follow it.
static_assert(std::size(kKeys) <= kKeycodeEntries, "the key runs must not overlap");
static_assert(kSysKeyFirst + kKeyTableEntries == kSysJoyUp && kSysPressFirst + kKeyTableEntries == kSysPressJoyUp &&
                  kSysKeycodeFirst + kKeycodeEntries == kSysKeycodeJoyUp,
              "each key run ends where the joystick variables begin");

constexpr VarType kInteger = VarType::kInteger;
constexpr VarType kReal = VarType::kReal;
constexpr VarType kString = VarType::kString;
constexpr Access kReadOnly = Access::kReadOnly;
constexpr Access kAssignable = Access::kAssignable;

std::vector<SystemVariable> Build() {
  std::vector<SystemVariable> v = {
#define SYSTEM_VARIABLE(constant, number, name, type, elements, access, meaning) \
  {name, number, type, elements, access, meaning},
#include "base/system_variables.def"
#undef SYSTEM_VARIABLE
  };
  // A key named X at n = 2 yields KEY_X 139, PRESS_X 273 and KEYCODE_X 407; only the first two are
  // assignable.
  for (size_t n = 0; n < std::size(kKeys); ++n) {
    const std::string key = kKeys[n].name;
    const auto i = static_cast<int32_t>(n);
    v.push_back({"KEY_" + key, kSysKeyFirst + i, kInteger, 0, kAssignable, "hold counter of " + key});
    v.push_back({"PRESS_" + key, kSysPressFirst + i, kInteger, 0, kAssignable, "presses of " + key});
    v.push_back({"KEYCODE_" + key, kSysKeycodeFirst + i, kInteger, 0, kReadOnly, "key index of " + key});
  }
  // The per-key entries are appended after the .def ones, so this sort is what
  // SystemVariableByNumber's binary search relies on.
  std::sort(v.begin(), v.end(), [](const SystemVariable& a, const SystemVariable& b) { return a.number < b.number; });
  return v;
}

}  // namespace

const std::vector<SystemVariable>& SystemVariables() {
  // Built on the first call and kept for the rest of the program.
  static const std::vector<SystemVariable> table = Build();
  return table;
}

const SystemVariable* FindSystemVariable(std::string_view name) {
  for (const SystemVariable& v : SystemVariables()) {
    if (v.name == name) return &v;
  }
  return nullptr;
}

const SystemVariable* SystemVariableByNumber(int32_t number) {
  const auto& table = SystemVariables();
  auto it = std::lower_bound(table.begin(), table.end(), number,
                             [](const SystemVariable& v, int32_t n) { return v.number < n; });
  return it != table.end() && it->number == number ? &*it : nullptr;
}

Access SystemVariableAccess(int32_t number) {
  if (const SystemVariable* v = SystemVariableByNumber(number)) return v->access;
  // Counter and press numbers past the listed keys have no entry but stay assignable; for example,
  // 137 + 128 = 265 always takes this path.
  const bool counter = number >= kSysKeyFirst && number < kSysKeyFirst + kKeyTableEntries;
  const bool presses = number >= kSysPressFirst && number < kSysPressFirst + kKeyTableEntries;
  return counter || presses ? Access::kAssignable : Access::kReadOnly;
}

std::array<uint8_t, kKeyTableSize> KeyTable() {
  std::array<uint8_t, kKeyTableSize> table{};
  // Entries past the listed keys keep the zero from value initialisation.
  for (size_t n = 0; n < std::size(kKeys); ++n) table[n] = kKeys[n].index;
  return table;
}

size_t KeyTableLength() { return std::size(kKeys); }

}  // namespace korvas
