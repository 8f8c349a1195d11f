// An output file past 2 GiB and 4 GiB, where a 32-bit file offset would end:
// the build asks for 64-bit offsets everywhere (_FILE_OFFSET_BITS=64), so on
// armhf and i386 as on 64-bit systems a recording that grows that large, or
// a muxer that seeks that far, writes where it asks. The file is sparse: only
// the bytes around the offset are stored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "program/output_file.h"

namespace {

constexpr int64_t GIB = int64_t{1} << 30;

TEST(LargeOutputFile, WrittenWhereItSeeksPastTwoAndFourGiB) {
    const std::string path = testing::TempDir() + "quadweb_large_output.bin";
    for (const int64_t at : {2 * GIB - 2, 2 * GIB, 3 * GIB + 7, 4 * GIB - 1, 4 * GIB + 5}) {
        SCOPED_TRACE("at " + std::to_string(at));
        OutputFile file;
        std::string error;
        ASSERT_TRUE(file.open(path, &error)) << error;
        ASSERT_TRUE(file.write("head", 4));
        ASSERT_EQ(file.seek(at, SEEK_SET), at);
        ASSERT_TRUE(file.write("tail", 4));
        EXPECT_EQ(file.size(), at + 4);
        char back[4] = {};
        EXPECT_EQ(file.read_at(back, sizeof back, at), 4);
        EXPECT_EQ(std::string(back, sizeof back), "tail");
        ASSERT_TRUE(file.commit(&error)) << error;

        // The file under its name, read as any program reads it.
        struct stat st = {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(static_cast<int64_t>(st.st_size), at + 4);
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        char head[4] = {}, tail[4] = {};
        EXPECT_EQ(pread(fd, head, sizeof head, 0), 4);
        EXPECT_EQ(pread(fd, tail, sizeof tail, static_cast<off_t>(at)), 4);
        close(fd);
        EXPECT_EQ(std::string(head, sizeof head), "head");
        EXPECT_EQ(std::string(tail, sizeof tail), "tail");
    }
    unlink(path.c_str());
}

}  // namespace
