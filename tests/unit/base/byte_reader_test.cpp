#include "base/byte_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvas {
namespace {

// Everything the writer puts down, read back through the reader: the
// numbers in little-endian order, texts without a NUL, filler bytes.
TEST(ByteWriterTest, WritesWhatTheReaderReads) {
  std::vector<uint8_t> bytes = {0xEE};  // a writer appends to what is there
  ByteWriter write(bytes);
  EXPECT_EQ(write.position(), 1u);
  write.U8(0x01);
  write.U16(0x0302);
  write.U32(0x07060504);
  write.I32(-2);
  write.I64(-3);
  write.F64(0.5);
  write.Text("RIFF");
  const uint8_t raw[] = {9, 8};
  write.Bytes(raw);
  write.Fill(3, 0x80);
  ASSERT_EQ(bytes.size(), 1u + 1 + 2 + 4 + 4 + 8 + 8 + 4 + 2 + 3);
  EXPECT_EQ(write.position(), bytes.size());

  const std::vector<uint8_t> head = {0xEE, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 12), head);

  ByteReader in(bytes, 1);
  EXPECT_EQ(in.U8(), 0x01);
  EXPECT_EQ(in.U16(), 0x0302);
  EXPECT_EQ(in.U32(), 0x07060504u);
  EXPECT_EQ(in.I32(), -2);
  EXPECT_EQ(in.I64(), -3);
  EXPECT_EQ(in.F64(), 0.5);
  const auto text = in.Bytes(4);
  EXPECT_EQ(std::string(text.begin(), text.end()), "RIFF");
  EXPECT_EQ(in.U8(), 9);
  EXPECT_EQ(in.U8(), 8);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(in.U8(), 0x80);
  EXPECT_TRUE(in.ok());
  EXPECT_EQ(in.remaining(), 0u);
  in.U8();
  EXPECT_FALSE(in.ok());
}

}  // namespace
}  // namespace korvas
