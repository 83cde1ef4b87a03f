// The compiled files, one writer each. Every writer draws its byte layout at
// its top; all numbers are little-endian.
//
// Files are named as the engine's file sources look them up ("zqbin\" and
// the file name). `korvasc build` writes them into OUT_DIR (the game
// folder's zqbin folder); the link hands the same bytes over shared memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "program.h"

namespace korvasc {

using Bytes = std::vector<uint8_t>;

struct CompiledFile {
  std::string name;  // "zqbin\\zqc.qbn"
  Bytes data;
};

Bytes WriteCommandTable();                                       // zqc.qbn
Bytes WriteScriptHeader(const Program& program);                 // zqt.qbn
Bytes WriteScriptList(const Program& program);                   // zqt_list.qbn
Bytes WriteScriptCode(const Script& script, uint32_t key);       // zqt%05d.qbn
Bytes WriteLabels(const Program& program);                       // zql.qbn
Bytes WriteVariables(const Program& program);                    // zqv.qbn
Bytes WriteConfiguration(const TitleConfig& config);             // zqcfg.qbn
Bytes WriteErrorTexts(const Program& program);                   // zqe.qbn
std::string WriteSymbolMap(const Program& program);              // zqsym.json

// Every compiled file in the order the engine loads them, then the symbol
// map ("zqbin\\zqsym.json").
std::vector<CompiledFile> WriteAll(const Program& program, uint32_t key);

// The bytecode key as the engine applies it: byte j of a section is XORed
// with key byte (j mod 4), key byte 0 being bits 31..24.
void Scramble(uint8_t* data, size_t size, uint32_t key);

inline constexpr const char* kSymbolMapName = "zqsym.json";

}  // namespace korvasc
