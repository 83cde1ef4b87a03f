// The engine's loader: reports, image workers and the frame schedule.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/text_codec.h"
#include "core/engine.h"
#include "graphics/image_load.h"
#include "graphics/workers.h"
#include "shell/frame_pacer.h"
#include "support/image_fixtures.h"

namespace korvas {
namespace {

using test::Bytes;

// Type codes passed to the loader; type 6, used in a later case, is one the loader refuses with
// its "cannot show" message.
constexpr uint8_t kBmp = 1, kQcg = 8;

// platform_ is declared before engine_, so it is built first; engine_ is constructed over
// *platform_, and swapping the two members would hand the engine an unbuilt platform.
class LoadImage : public testing::Test {
 protected:
  LoadImage() : platform_(CreatePlatform(Backend::kHeadless)), engine_(*platform_, EngineOptions{}) {}

  // Loads and returns what the message boxes printed.
  std::string Load(const Bytes& file, uint8_t type, DecodeResult& result, const char* name = "cg/face.qcg") {
    // Capture starts just before the call and ends just after it, so the returned text holds only
    // this load's messages.
    testing::internal::CaptureStderr();
    // "LAYER" is the name that the "cannot show" message prints ahead of the file name.
    result = LoadImageBytes(engine_, name, "LAYER", type, file, image_);
    return testing::internal::GetCapturedStderr();
  }

  std::unique_ptr<Platform> platform_;
  Engine engine_;
  DecodedImage image_;
};

TEST_F(LoadImage, QcgStreamsLoadAndFailAlikeOnOneOrTwoWorkers) {
  const int w = 9, h = 6;
  const Bytes picture = test::TestPicture(w, h);
  Bytes stream1Corrupt = test::MakeQcg(w, h, picture, true);
  // Flips bits in one byte of the zlib-made file so that, as the assertions below expect,
  // uncompressing stream 1 fails.
  stream1Corrupt[56 + 3] ^= 0x33;
  for (int workers : {1, 2}) {
    SCOPED_TRACE(testing::Message() << workers << " workers");
    // Each case runs with one and then two workers, so splitting the decode must not change the
    // pixels or which failure is reported.
    engine_.workers.count = workers;
    DecodeResult result;
    for (bool zlib : {false, true}) {
      // Both the plain and the zlib stream must load without any message and match a plain decode
      // made through DecodeImage.
      EXPECT_EQ(Load(test::MakeQcg(w, h, picture, zlib), kQcg, result), "");
      ASSERT_TRUE(result.ok());
      DecodedImage reference;
      ASSERT_TRUE(DecodeImage(test::MakeQcg(w, h, picture, false), kQcg, reference).ok());
      EXPECT_EQ(image_.pixels, reference.pixels);
    }
    std::string shown = Load(stream1Corrupt, kQcg, result);
    EXPECT_EQ(result.failure, ImageMessage::kUncompress1);
    EXPECT_NE(shown.find("Uncompress Status Error 1."), std::string::npos) << shown;
    // No "Error 2." text may appear: the report names stream 1 alone, even when two workers decode
    // at once.
    EXPECT_EQ(shown.find("Error 2."), std::string::npos) << shown;
    EXPECT_FALSE(engine_.run.quit);  // a message, not an error by number
  }
}

TEST_F(LoadImage, ABadMagicIsShownAndTheImageStillLoads) {
  Bytes file = test::MakeQcg(2, 2, test::TestPicture(2, 2), true);
  // Corrupts a magic byte: the loader shows "File Check Error." but goes on and decodes the 2 × 2
  // picture.
  file[1] = 'X';
  DecodeResult result;
  std::string shown = Load(file, kQcg, result);
  EXPECT_TRUE(result.ok());
  EXPECT_NE(shown.find("File Check Error."), std::string::npos) << shown;
  EXPECT_EQ(image_.width, 2);
}

TEST_F(LoadImage, FailuresAreReportedFatalWithTheFileName) {
  // Message texts for the three expected error numbers; %s takes the file name, and in the second
  // text the layer name comes first.
  engine_.errors.texts[100070] = "not a bitmap: %s";
  engine_.errors.texts[100030] = "%s cannot show %s";
  engine_.errors.texts[100091] = "too large: %s";
  struct Case {
    Bytes file;
    uint8_t type;
    int error;
    const char* message;
  };
  const Case cases[] = {
      {Bytes{'X', 'M', 0, 0}, kBmp, 100070, "not a bitmap: bg\\sky.bmp"},
      {Bytes{1, 2, 3}, 6, 100030, "LAYER cannot show bg\\sky.bmp"},
      {test::MakeBmp({9000, 1, 24, 0, 0, 0, {}, {}}), kBmp, 100091, "too large: bg\\sky.bmp"},
  };
  for (const Case& c : cases) {
    // A fatal failure sets quit, so it is cleared before each case; otherwise the check below
    // would pass on an earlier case's flag.
    engine_.run.quit = false;
    DecodeResult result;
    Load(c.file, c.type, result, "bg\\sky.bmp");
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(engine_.errors.lastNumber, c.error);
    // lastMessage is Shift-JIS, so it is converted before comparing; the backslash in the file
    // name passes through unchanged.
    EXPECT_EQ(SjisToUtf8(engine_.errors.lastMessage), c.message);
    EXPECT_TRUE(engine_.run.quit);
  }
}

TEST_F(LoadImage, ASuccessfulLoadRestartsTheFrameSchedule) {
  // Moves the platform clock away from 7, so a schedule reset to Milliseconds() can be told apart
  // from the value left in place.
  platform_->Sleep(500);
  engine_.pacer.frameStart = 7;
  engine_.pacer.frameTime = 7;
  DecodeResult result;
  Load(Bytes{'X'}, kBmp, result);
  EXPECT_EQ(engine_.pacer.frameStart, 7u);  // a failed load leaves it alone
  Load(test::MakeBmp({1, 1, 24, 0, 0, 0, {}, {1, 2, 3, 0}}), kBmp, result);
  ASSERT_TRUE(result.ok());
  // A successful load sets frameStart to the platform's current time.
  EXPECT_EQ(engine_.pacer.frameStart, platform_->Milliseconds());
}

}  // namespace
}  // namespace korvas
