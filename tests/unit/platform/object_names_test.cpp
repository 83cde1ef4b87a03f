// Lock files and sockets: in the user's own runtime folder by their name;
// in the temporary folder every user shares, by their name and the user's
// id, so one user's lock never keeps another user's engine from starting.
#include "platform/posix/object_names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace korvas {
namespace {

struct Environment {
  std::string name;
  std::string old;
  bool had;
  Environment(const char* n, const std::string& value) : name(n), had(std::getenv(n) != nullptr) {
    if (had) old = std::getenv(n);
    setenv(n, value.c_str(), 1);
  }
  ~Environment() {
    if (had) {
      setenv(name.c_str(), old.c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
};

TEST(ObjectNames, OnlyTheSharedFolderTellsUsersApart) {
  const std::string tmp = ::testing::TempDir();
  const std::string own = std::filesystem::temp_directory_path() / "korvas-runtime-test";
  std::filesystem::create_directories(own);
  {
    Environment runtime("XDG_RUNTIME_DIR", "");
    Environment shared("TMPDIR", tmp);
    const std::string a = RuntimeObjectPath("W0:game", ".lock", 1000);
    const std::string b = RuntimeObjectPath("W0:game", ".lock", 1001);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.rfind(tmp, 0), 0u) << a;
    EXPECT_NE(a.find("korvas-1000-"), std::string::npos) << a;
    EXPECT_EQ(RuntimeObjectPath("W0:game", ".sock", 1000).substr(0, a.size() - 5), a.substr(0, a.size() - 5));
  }
  {
    Environment runtime("XDG_RUNTIME_DIR", own);
    EXPECT_EQ(RuntimeObjectPath("W0:game", ".lock", 1000), RuntimeObjectPath("W0:game", ".lock", 1001));
    EXPECT_EQ(RuntimeObjectPath("W0:game", ".lock", 1000).rfind(own + "/korvas-", 0), 0u);
  }
  std::filesystem::remove_all(own);
}

}  // namespace
}  // namespace korvas
