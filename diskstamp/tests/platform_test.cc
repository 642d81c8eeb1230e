// The platform layer's copy on its own: an input that is shorter, when copied,
// than it was when opened is a read failure on either copy path.
#include "platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

TEST(FileOutputCopy, ReportsInputCutShortAfterItWasOpened) {
  // 2 MiB goes through the kernel's copy on Linux, 6 MiB through the buffer.
  for (size_t size : {size_t{2} << 20, size_t{6} << 20}) {
    SCOPED_TRACE(size);
    test_support::scratch_folder work;
    const std::string in_path = work / "in.bin", out_path = work / "out.bin";
    ASSERT_TRUE(test_support::write_file(in_path, test_support::bytes(size, 0x5A)));
    input_file in;
    ASSERT_EQ(INPUT_OK, input_open(in_path.c_str(), in));
    ASSERT_EQ(size, in.size);
    std::filesystem::resize_file(in_path, size / 2);

    file_output out(out_path.c_str());
    ASSERT_EQ(WRITE_OK, out.open());
    const unsigned char header[128] = {};
    EXPECT_EQ(WRITE_INPUT_FAILED, out.copy_from(header, sizeof header, in, 0, size));
    out.discard();
    input_close(in);
    EXPECT_EQ(std::vector<std::string>{"in.bin"}, work.listing());
  }
}

}  // namespace
