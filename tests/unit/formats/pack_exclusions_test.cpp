// The patterns `korvas-pack create --exclude` takes: a table of patterns and
// paths inside the packed folder, each with whether it is left out.
#include <gtest/gtest.h>

#include "formats/pack_writer.h"

namespace korvas {
namespace {

TEST(PackExclusions, PatternsMatchNamesAnywhereAndPathsFromTheTop) {
  struct Case {
    const char* pattern;
    const char* path;
    bool folder;
    bool excluded;
  };
  const Case cases[] = {
      // No '/': the name at any depth, '*' and '?' within it.
      {"*.kvs", "main.kvs", false, true},
      {"*.kvs", "scenes/day1/a.kvs", false, true},
      {"*.kvs", "main.kvs.bak", false, false},
      {"*.QPF", "pac/Data.qpf", false, true},
      {"?.png", "bg/a.png", false, true},
      {"?.png", "bg/ab.png", false, false},
      {"?.png", "bg/\xC3\xA9.png", false, true},  // one UTF-8 character
      {"save", "save", true, true},
      {"save", "bg/save", true, true},
      {"save", "saved", true, false},
      // A trailing '/': folders only.
      {"old/", "old", true, true},
      {"old/", "old", false, false},
      // A '/' inside or in front: the path from the top; '*' stops at '/'.
      {"/save/", "save", true, true},
      {"/save/", "bg/save", true, false},
      {"bg/*.png", "bg/a.png", false, true},
      {"bg/*.png", "bg/sub/a.png", false, false},
      {"bg\\*.png", "bg/a.png", false, true},
      {"./bg/a.png", "bg/a.png", false, true},
      {"bg/**.png", "bg/sub/a.png", false, true},
      {"**/thumbs.db", "thumbs.db", false, true},
      {"**/thumbs.db", "a/b/Thumbs.db", false, true},
      {"bg/**/x", "bg/x", false, true},
      {"bg/**/x", "bg/a/b/x", false, true},
      {"bg/**/x", "bgx", false, false},
      {"*", "anything/at/all", false, true},
      {"a*b*c*d*e*f*g", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false, false},
  };
  for (const Case& c : cases) {
    PackExclusions exclusions;
    exclusions.Add(c.pattern);
    const std::string* match = exclusions.Match(c.path, c.folder);
    EXPECT_EQ(match != nullptr, c.excluded) << c.pattern << " on " << c.path;
    if (match) {
      EXPECT_EQ(*match, c.pattern);
    }
  }
  PackExclusions none;
  none.Add("/");
  none.Add("");
  EXPECT_EQ(none.Match("a", false), nullptr);
}

}  // namespace
}  // namespace korvas
