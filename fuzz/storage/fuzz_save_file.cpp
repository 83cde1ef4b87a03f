// libFuzzer target for save files: the bytes are a save file. Every slot's
// record is read and unpacked, its payload parsed as a layer and as a
// variable with every element walked, and a pending record is merged in.
// Nothing may be read outside the input.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "storage/save_file.h"

using namespace korvas;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> file(data, size);
  SaveFileHead head;
  if (ParseSaveHead(file, file.size(), head) != SaveStatus::kOk) return 0;
  for (int slot = 1; slot <= kSaveSlotCount; ++slot) {
    if (head.offsets[static_cast<size_t>(slot - 1)] == 0) continue;
    bool found = false;
    RecordHead record;
    std::vector<uint8_t> payload;
    if (ReadSaveRecord(file, slot, found, record, payload) != SaveStatus::kOk || !found) continue;
    LayerPayload layer;
    ParseLayerPayload(payload, layer);
    VariablePayload variable;
    if (ParseVariablePayload(payload, variable) == VariablePayloadStatus::kOk) {
      size_t bytes = 0;
      ForEachElement(
          variable, [&](int64_t) { bytes += 8; }, [&](double) { bytes += 8; },
          [&](std::string_view text) { bytes += text.size(); });
    }
  }
  SaveState state;
  state.pending[0] = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  state.pending[5] = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> merged;
  MergeSaveFile(file, true, state, merged);
  return 0;
}
