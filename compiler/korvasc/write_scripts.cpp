// The script files.
//
// zqt.qbn, the script table header (16 bytes):
//   0   4  header "KVZT" (not examined)
//   4   4  480, the format version
//   8   4  N, the highest variable number (the engine makes N + 1 records)
//   12  4  the title's script value (integer system variable 114)
//
// zqt_list.qbn, the script list:
//   0   8  header "KVZQL" 0 0 0 (not examined)
//   8   4  S, the number of scripts
//   12  .. S records: i32 number, i32 L, L bytes name (relative path, '/'
//          separated, Shift-JIS), 16 zero bytes, i32 instruction count
//
// zqt%05d.qbn, one script's code:
//   0   8  header "KVZQB" 0 0 0 (not examined)
//   8   4  I, the instruction count
//   12  4  size of section 1: I × 4
//   16  4  size of section 2: argument records × 12
//   20  4  size of section 3: the expression pool
//   24  4  size of section 4: I × 4
//   28  4  0 (not examined)
//   32  .. sections 1 to 4, each XORed with the script key from its own
//          byte 0 (key byte 0 = bits 31..24):
//     1  instruction: u8 opcode, u8 argument count, u8 flags, u8 0
//     2  argument: u8 parameter, u8 0, u8 category, u8 assignment operator,
//                  u32 expression length (structural: the jump target),
//                  u32 expression offset in the pool
//     3  expression bytecode, argument after argument
//     4  i32 source line of each instruction
#include <cstdio>

#include "byte_writer.h"
#include "base/format_version.h"
#include "writers.h"

namespace korvasc {

void Scramble(uint8_t* data, size_t size, uint32_t key) {
  const uint8_t k[4] = {static_cast<uint8_t>(key >> 24), static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 8),
                        static_cast<uint8_t>(key)};
  for (size_t j = 0; j < size; ++j) data[j] ^= k[j & 3];
}

Bytes WriteScriptHeader(const Program& program) {
  ByteWriter w;
  w.Bytes(std::string_view("KVZT", 4));
  w.I32(korvas::kFormatVersion);
  w.I32(program.highestVariable);
  w.I32(program.config.scriptValue);
  return w.Take();
}

Bytes WriteScriptList(const Program& program) {
  ByteWriter w;
  w.Bytes(std::string_view("KVZQL\0\0\0", 8));
  w.I32(static_cast<int32_t>(program.scripts.size()));
  for (size_t n = 0; n < program.scripts.size(); ++n) {
    const Script& s = program.scripts[n];
    w.I32(static_cast<int32_t>(n));
    w.I32(static_cast<int32_t>(s.name.size()));
    w.Bytes(s.name);
    w.Zeros(16);
    w.I32(static_cast<int32_t>(s.code.size()));
  }
  return w.Take();
}

Bytes WriteScriptCode(const Script& script, uint32_t key) {
  ByteWriter instructions, arguments, pool, lines;
  for (const Instruction& in : script.code) {
    instructions.U8(in.opcode);
    instructions.U8(static_cast<uint8_t>(in.args.size()));
    instructions.U8(in.flags);
    instructions.U8(0);
    for (const Argument& a : in.args) {
      arguments.U8(a.parameter);
      arguments.U8(0);
      arguments.U8(a.category);
      arguments.U8(a.assignOp);
      if (a.structural) {
        arguments.U32(a.target);
        arguments.U32(0);
      } else {
        arguments.U32(static_cast<uint32_t>(a.code.size()));
        arguments.U32(static_cast<uint32_t>(pool.size()));
        pool.Bytes(a.code);
      }
    }
    lines.I32(in.line);
  }
  ByteWriter w;
  w.Bytes(std::string_view("KVZQB\0\0\0", 8));
  w.I32(static_cast<int32_t>(script.code.size()));
  w.I32(static_cast<int32_t>(instructions.size()));
  w.I32(static_cast<int32_t>(arguments.size()));
  w.I32(static_cast<int32_t>(pool.size()));
  w.I32(static_cast<int32_t>(lines.size()));
  w.I32(0);
  for (ByteWriter* section : {&instructions, &arguments, &pool, &lines}) {
    Scramble(section->data().data(), section->size(), key);
    w.Bytes(section->data());
  }
  return w.Take();
}

}  // namespace korvasc
