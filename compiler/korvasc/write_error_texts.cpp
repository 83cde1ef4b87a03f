// zqe.qbn, the error texts:
//
//   0   8  header "KVZQE" 0 0 0 (not examined)
//   8   4  C, the number of texts
//   12  4  0 (not examined)
//   16  .. C records: i32 error number, NUL-terminated Shift-JIS printf format
#include "byte_writer.h"
#include "writers.h"

namespace korvasc {

Bytes WriteErrorTexts(const Program& program) {
  ByteWriter w;
  w.Bytes(std::string_view("KVZQE\0\0\0", 8));
  w.I32(static_cast<int32_t>(program.errorTexts.size()));
  w.I32(0);
  for (const auto& [number, text] : program.errorTexts) {
    w.I32(number);
    w.CString(text);
  }
  return w.Take();
}

}  // namespace korvasc
