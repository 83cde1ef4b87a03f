// The pictures, sounds and movies a title names by constants are looked for
// in its folder, loose and in its packs, as the engine looks for them; a
// missing one is a warning that does not fail the compilation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "formats/pack_format.h"
#include "support/child_process.h"

namespace korvasc::testing {
namespace {

namespace fs = std::filesystem;

// A pack archive whose index names `names` (their bytes are not read).
void WritePack(const fs::path& path, const std::vector<std::string>& names) {
  // The index is built first because the header needs its entry count and byte size. Each entry
  // claims one byte, stored and unpacked, so the single 'x' per name written after the index fills
  // the data area: two names give two bytes.
  std::vector<uint8_t> index;
  for (const std::string& name : names) {
    korvas::NewEntry e;
    e.name = name;
    e.unpackedSize = e.storedSize = 1;
    korvas::AppendIndexEntry(index, e);
  }
  const auto header = korvas::MakePackHeader(static_cast<uint32_t>(names.size()), static_cast<uint32_t>(index.size()));
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  out.write(reinterpret_cast<const char*>(index.data()), static_cast<std::streamsize>(index.size()));
  out << std::string(names.size(), 'x');
}

// Each search restarts one character past the last match, so overlapping matches count: "aa"
// occurs twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(TitleFiles, MissingPicturesSoundsAndMoviesAreWarnedOf) {
  // The process id keeps concurrent runs apart, and removing the folder first clears anything left
  // by an earlier run with the same id.
  fs::path dir = fs::temp_directory_path() / ("korvasc_files_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "BG");
  fs::create_directories(dir / "Pac");
  fs::create_directories(dir / "se");
  // sound_order lists only wav, so sounds are tried with .wav alone; this is why se/only, present
  // only as .ogg, is warned of.
  std::ofstream(dir / "title.cfg") << "title = t\nsound_order = wav\n";
  // The folder and extension differ in case from the script's "bg/title", so the lookup must
  // ignore case for this layer to raise no warning.
  std::ofstream(dir / "BG" / "Title.PNG") << "p";
  std::ofstream(dir / "se" / "here.wav") << "s";
  std::ofstream(dir / "se" / "only.ogg") << "s";
  std::ofstream(dir / "op.mpg") << "m";
  // Pack names use backslashes; the script reaches them through "EV\\one.jpg" and through a path
  // that cleans to ev/two.
  WritePack(dir / "data.qpf", {"ev\\one.jpg", "ev\\two.png"});
  WritePack(dir / "Pac" / "update1.qpf", {"se\\voice.wav"});
  std::ofstream(dir / "main.kvs") <<
      "*SYSTEM_START\n"
      "LAYER name=\"a\" file=\"bg/title\"          ; loose, in another case, with the first extension\n"
      "LAYER name=\"b\" file=\"bg/missing\"        ; nowhere\n"
      "LAYER name=\"c\" file=\"EV\\\\one.jpg\"      ; in data.qpf\n"
      "LAYER name=\"c\" file=\":/ev/x/../two\"     ; in data.qpf, the name as the engine cleans it\n"
      "SOUND path=\"s\" file=\"se/click\"          ; nowhere\n"
      "SOUND path=\"s\" file=\"se/here\"           ; loose\n"
      "SOUND path=\"s\" file=\"se/only\"           ; only .ogg, which sound_order does not try\n"
      "SOUND path=\"s\" file=\"se/voice\"          ; in pac/update1.qpf\n"
      "MOVIE file=\"OP.mpg\"\n"
      "MOVIE file=\"ev/one.jpg\"                  ; movies are loose files only\n"
      "STR n = \"nowhere\"\n"
      "LAYER name=\"d\" file=n                    ; a name known at run time only\n"
      "LAYER name=\"e\" file=\"\"                   ; no name: a one-pixel layer\n";
  // A zero exit status shows that warnings alone do not fail the check.
  const korvas::testing::ProcessResult run = korvas::testing::RunProcess({KORVASC_BINARY, "check", dir.string()});
  EXPECT_EQ(run.status, 0);
  const std::string& text = run.errors;
  // Exactly four warnings are expected: bg/missing, se/click, se/only and the movie ev/one.jpg.
  // The name held in a variable and the empty name raise none.
  EXPECT_EQ(Count(text, ": warning: "), 4u) << text;
  EXPECT_EQ(Count(text, ": error: "), 0u) << text;
  // The whole message is matched, including the echoed source line and the caret under column 21,
  // where the file value begins.
  EXPECT_NE(text.find("main.kvs:3:21: warning: picture 'bg/missing' is not in the title folder nor in its packs "
                      "(tried .png .bmp .jpg .gif .psb)\n"
                      "    LAYER name=\"b\" file=\"bg/missing\"        ; nowhere\n"
                      "                        ^\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("main.kvs:6:21: warning: sound 'se/click' is not in the title folder nor in its packs (tried .wav)"),
            std::string::npos) << text;
  EXPECT_NE(text.find("main.kvs:8:21: warning: sound 'se/only' is not in the title folder nor in its packs (tried .wav)"),
            std::string::npos) << text;
  // The column is 12 here because the file value follows the shorter "MOVIE file=".
  EXPECT_NE(text.find("main.kvs:11:12: warning: movie 'ev/one.jpg' is not in the title folder (movies are not read "
                      "from packs)"),
            std::string::npos) << text;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korvasc::testing
