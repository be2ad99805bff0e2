/*
 * Makes a per-test directory below a per-process one by trying names until one is newly created;
 * destruction deletes that tree, then the shared parent if no sibling is left.
 */
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include <unistd.h>

namespace testsupport {

namespace {

std::string testName(std::string_view tag)
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "no-test";
    name += tag;
    for (char& c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || c == '.';
        // Parameterised tests have '/' in their names, which would otherwise add path levels.
        if (!plain) c = '_';
    }
    return name;
}

}  // namespace

TempDir::TempDir(std::string_view tag)
{
    const std::filesystem::path process =
        std::filesystem::temp_directory_path() / ("vok-tests-" + std::to_string(::getpid()));
    std::filesystem::create_directories(process);
    // A test that holds two directories at once (two rigs, say) gets a second name.
    const std::string name = testName(tag);
    path_ = process / name;
    // create_directory returns false when the directory exists, so a second holder gets "-2" and a
    // third "-3"; other failures throw.
    for (unsigned n = 2; !std::filesystem::create_directory(path_); ++n) {
        path_ = process / (name + "-" + std::to_string(n));
    }
}

TempDir::~TempDir()
{
    // With an error_code a failed removal cannot throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    std::filesystem::remove(path_.parent_path(), ignored);  // only once it is empty
}

}  // namespace testsupport
