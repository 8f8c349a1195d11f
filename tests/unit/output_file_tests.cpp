// An output file's name, followed once and opened where it led; and an
// output file past 2 GiB and 4 GiB, where a 32-bit file offset would end:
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
#include <filesystem>
#include <fstream>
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

namespace fs = std::filesystem;

// A directory of the test's own, emptied first.
fs::path scratch(const std::string& name) {
    const fs::path dir = fs::path(testing::TempDir()) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

TEST(OutputFileName, FollowedOnceAndOpenedWhereItLed) {
    // The directory the name led to is renamed, and another made under its
    // old name, between the two steps: the file goes where the name led.
    const fs::path dir = scratch("quadweb_followed_once");
    fs::create_directory(dir / "d");
    OutputFile file;
    std::string error;
    ASSERT_TRUE(file.resolve((dir / "d" / "x.bin").string(), &error)) << error;
    fs::rename(dir / "d", dir / "moved");
    fs::create_directory(dir / "d");
    ASSERT_TRUE(file.open(&error)) << error;
    ASSERT_TRUE(file.write("data", 4));
    ASSERT_TRUE(file.commit(&error)) << error;
    EXPECT_TRUE(fs::exists(dir / "moved" / "x.bin"));
    EXPECT_TRUE(fs::is_empty(dir / "d"));
    fs::remove_all(dir);
}

TEST(OutputFileName, OpenedOnlyOnceFollowed) {
    OutputFile file;
    std::string error;
    EXPECT_FALSE(file.open(&error));
    EXPECT_EQ(error, "cannot write '': its name was not followed");
}

TEST(OutputFileName, TheSameFileIsWhereTheNamesLead) {
    const fs::path dir = scratch("quadweb_same_file");
    std::ofstream(dir / "file") << "old";
    fs::create_symlink("file", dir / "link");
    fs::create_hard_link(dir / "file", dir / "hard");
    fs::create_directory(dir / "sub");
    const std::string d = dir.string();
    struct Case {
        std::string a, b;
        bool same;
    };
    const Case cases[] = {
        {d + "/new", d + "/new", true},      {d + "/new", d + "/./sub/../new", true},
        {d + "/file", d + "/link", true},    {d + "/file", d + "/hard", true},
        {"/dev/null", "/dev/null", true},    {d + "/new", d + "/other", false},
        {d + "/new", d + "/sub/new", false}, {d + "/file", "/dev/null", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " and " + c.b);
        OutputFile a, b;
        std::string error;
        ASSERT_TRUE(a.resolve(c.a, &error)) << error;
        ASSERT_TRUE(b.resolve(c.b, &error)) << error;
        EXPECT_EQ(a.same_file(b), c.same);
        EXPECT_EQ(b.same_file(a), c.same);
    }
    // A name that could not be followed leads nowhere, so to no file of another's.
    OutputFile a, b;
    std::string error;
    ASSERT_TRUE(a.resolve(d + "/new", &error)) << error;
    EXPECT_FALSE(b.resolve(d + "/no/such/dir/new", &error));
    EXPECT_FALSE(a.same_file(b));
    fs::remove_all(dir);
}

}  // namespace
