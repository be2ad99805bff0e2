// The 32-bit programs reach past 4 GiB in a file: a block written there, in a sparse file,
// is read back whole, and the file's size counts it. Built with the flags every host program
// here is built with, as the outputs' and the images' code is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace {

TEST(LargeFiles, ABlockPastFourGibIsWrittenAndReadBackInASparseFile)
{
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("voksim-large-" + std::to_string(::getpid()));
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << file;
    constexpr std::uint64_t kPlace = (std::uint64_t{4} << 30) + 12345;  // past 4 GiB, not on a page
    std::array<char, 4096> block;
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + 1);

    EXPECT_EQ(::lseek(fd, static_cast<off_t>(kPlace), SEEK_SET), static_cast<off_t>(kPlace));
    EXPECT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    struct stat status {};
    ASSERT_EQ(::fstat(fd, &status), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(status.st_size), kPlace + block.size());
    std::array<char, 4096> back{};
    EXPECT_EQ(::pread(fd, back.data(), back.size(), static_cast<off_t>(kPlace)), static_cast<ssize_t>(back.size()));
    EXPECT_EQ(back, block);
    ::close(fd);
    std::filesystem::remove(file);
}

}  // namespace
