// zqv.qbn, the variable definitions:
//
//   0   8  header "KVZQV" 0 0 0 (not examined)
//   8   2  D, the number of definitions (u16)
//   10  .. D records:
//            u8 scope (1 created at start-up, 2 when its script is loaded)
//            u16 script (scope 2), u16 variable number, u8 type (1 integer,
//            2 real, 3 text), u8 dimension count n, n × i32 sizes,
//            initial value: i64 or f64 (types 1, 2); u16 L and L bytes of
//            text expression (type 3)
//
// The system variables come first (so the engine knows their types and
// sizes), then the GLOBAL variables. Variables declared with INT / FLT / STR
// in a script are created by their instruction and have no record.
#include "byte_writer.h"
#include "writers.h"

namespace korvasc {

Bytes WriteVariables(const Program& program) {
  ByteWriter w;
  w.Bytes(std::string_view("KVZQV\0\0\0", 8));
  size_t countAt = w.size();
  w.U16(0);
  uint16_t count = 0;
  for (const VariableDef& d : program.variables) {
    if (!d.defined) continue;
    ++count;
    w.U8(static_cast<uint8_t>(d.scope));
    w.U16(d.script);
    w.U16(d.number);
    w.U8(static_cast<uint8_t>(d.type));
    w.U8(static_cast<uint8_t>(d.dims.size()));
    for (int32_t s : d.dims) w.I32(s);
    switch (d.type) {
      case ValueType::kInteger: w.I64(d.initialInteger); break;
      case ValueType::kReal: w.F64(d.initialReal); break;
      case ValueType::kString:
        w.U16(static_cast<uint16_t>(d.initialString.size()));
        w.Bytes(d.initialString);
        break;
      case ValueType::kNone:  // no declaration is without a type
        break;
    }
  }
  w.data()[countAt] = static_cast<uint8_t>(count);
  w.data()[countAt + 1] = static_cast<uint8_t>(count >> 8);
  return w.Take();
}

}  // namespace korvasc
