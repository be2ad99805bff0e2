/*
 * Formats report entries as indented JSON and keeps them in a temporary file until the report is
 * written. add() appends an entry with its separator, so copyTo() only has to stream the bytes.
 */
#include "list_spool.h"

#include "output_file.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace voksim {

std::string nestedText(const Json& value, int depth)
{
    const std::string flat = value.dump(2);
    // A line break inside a JSON string is dumped as an escape, so the raw ones are layout alone.
    // At depth 2 each gets four more spaces; the first line gets none, as the caller places it.
    const std::string lineStart = "\n" + std::string(static_cast<std::size_t>(2 * depth), ' ');
    std::string text;
    text.reserve(flat.size());
    for (char c : flat) {
        if (c == '\n')
            text += lineStart;
        else
            text += c;
    }
    return text;
}

std::string listItemText(const Json& entry, bool first)
{
    return (first ? "\n    " : ",\n    ") + nestedText(entry, 2);
}

namespace {

// In the folder TMPDIR names (or /tmp), removed from it at once: nothing is left behind by a
// run that is killed.
std::FILE* unnamedTemporaryFile()
{
    std::string name = (std::filesystem::temp_directory_path() / "voksim-report-XXXXXX").string();
    // Replaces the X's in `name` itself, which therefore has to be a modifiable string.
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return nullptr;
    ::unlink(name.c_str());
    std::FILE* file = ::fdopen(fd, "w+");
    if (file == nullptr) ::close(fd);
    return file;
}

}  // namespace

ListSpool::ListSpool()
{
    std::error_code noFolder;
    // Asked without exceptions first: the same call in unnamedTemporaryFile would throw a
    // filesystem error instead of OutputError.
    if (std::filesystem::temp_directory_path(noFolder).empty()) {
        throw OutputError("cannot make a temporary file for the report: the temporary folder (TMPDIR): " +
                          noFolder.message());
    }
    file_.reset(unnamedTemporaryFile());
    if (!file_) throw OutputError(std::string("cannot make a temporary file for the report: ") + std::strerror(errno));
}

void ListSpool::add(const Json& entry)
{
    const std::string text = listItemText(entry, entries_ == 0);
    // The result is not looked at here; a failure stays in the stream's error flag for copyTo().
    std::fwrite(text.data(), 1, text.size(), file_.get());
    ++entries_;
}

void ListSpool::copyTo(std::ostream& out)
{
    // A write that failed on the way leaves the error flag set; so does a failed read here.
    const bool written = std::fflush(file_.get()) == 0 && !std::ferror(file_.get());
    // Kept at once, before building the message can change errno.
    const int writeError = errno;
    if (!written)
        throw OutputError(std::string("cannot write the report's temporary file: ") + std::strerror(writeError));
    // Rewinding also clears the error flag, so the check for failed writes has to come before it.
    std::rewind(file_.get());
    char chunk[1 << 16];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file_.get())) > 0) out.write(chunk, static_cast<std::streamsize>(n));
    if (std::ferror(file_.get()))
        throw OutputError(std::string("cannot read the report's temporary file: ") + std::strerror(errno));
}

}  // namespace voksim
