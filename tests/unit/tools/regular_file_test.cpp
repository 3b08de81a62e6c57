#include "tools/regular_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "../temp_dir.hpp"

namespace corvane::tools {
namespace {

using corvane::testing::TempDir;

// Both reads stop at their limit whatever the file claims or yields; the whole-file read
// refuses what lies past it, the head read says it cut.
TEST(RegularFile, ReadsStopAtTheLimit) {
  TempDir dir;
  const std::string exact = dir.path("esatto.txt"), over = dir.path("oltre.txt"), sparse = dir.path("rado.txt");
  std::ofstream(exact, std::ios::binary) << std::string(100, 'a');
  std::ofstream(over, std::ios::binary) << std::string(101, 'a');
  int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t{1} << 40), 0);  // claims a terabyte
  ::close(fd);
  struct Case {
    std::string path;
    bool too_large;    // read_regular_file with the limit
    std::size_t head;  // what read_regular_file_head keeps
    bool cut;
  } cases[] = {
      {exact, false, 100, false},
      {over, true, 100, true},
      {sparse, true, 100, true},
      // Claims 0 bytes, yields hundreds of gigabytes, takes only reads of whole entries.
      {"/proc/self/pagemap", true, 100, true},
  };
  for (const auto& c : cases) {
    auto whole = read_regular_file(c.path, 100);
    if (c.too_large) {
      ASSERT_FALSE(whole) << c.path;
      EXPECT_EQ(whole.error().why, ReadStop::TooLarge) << c.path;
    } else {
      ASSERT_TRUE(whole) << c.path;
      EXPECT_EQ(whole->size(), 100u);
    }
    auto head = read_regular_file_head(c.path, 100);
    ASSERT_TRUE(head) << c.path << " " << head.error().err;
    EXPECT_EQ(head->data.size(), c.head) << c.path;
    EXPECT_EQ(head->cut, c.cut) << c.path;
    EXPECT_LE(head->data.capacity(), std::size_t{1} << 20) << c.path;
  }
  auto none = read_regular_file_head(dir.path("manca.txt"), 100);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().err, ENOENT);
  auto folder = read_regular_file_head(dir.path(""), 100);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().err, EISDIR);
  auto device = read_regular_file_head("/dev/zero", 100);
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().why, ReadStop::NotRegular);
}

}  // namespace
}  // namespace corvane::tools
