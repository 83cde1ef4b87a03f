// zqcfg.qbn, the engine configuration:
//
//   0   16  header "KVZQCFG" 0 ... (not examined)
//   16  4   game width (0 with height 0: the screen size)
//   20  4   game height
//   24  4   show the main window at the end of the first frame
//   28  8   image extension order (1 png, 2 bmp, 3 jpg, 4 gif, 5 psb)
//   36  4   sound extension order (1 ogg, 2 wav)
//   40  4   threaded mode 0 / 1
//   44  4   debug mode
//   48  4   sound
//   52  4   resizable main window
//   56  4   window frame
//   60  12  three switches
//   72  4   0
//   76  2   title length L (at most 128)
//   78  L   title, Shift-JIS, no terminator
#include "byte_writer.h"
#include "writers.h"

namespace korvasc {

Bytes WriteConfiguration(const TitleConfig& c) {
  ByteWriter w;
  w.Bytes(std::string_view("KVZQCFG\0\0\0\0\0\0\0\0\0", 16));
  w.I32(c.width);
  w.I32(c.height);
  w.I32(c.showAtFirstFrame);
  for (uint8_t b : c.imageOrder) w.U8(b);
  for (uint8_t b : c.soundOrder) w.U8(b);
  w.I32(c.threaded);
  w.I32(c.debug);
  w.I32(c.sound);
  w.I32(c.resizable);
  w.I32(c.frame);
  for (int32_t s : c.switches) w.I32(s);
  w.I32(0);
  w.U16(static_cast<uint16_t>(c.title.size()));
  w.Bytes(c.title);
  return w.Take();
}

}  // namespace korvasc
