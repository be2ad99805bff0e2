#include "list_spool.h"

#include "output_file.h"

#include <cerrno>
#include <cstring>

namespace voksim {

std::string nestedText(const Json& value, int depth)
{
    const std::string flat = value.dump(2);
    const std::string lineStart = "\n" + std::string(static_cast<std::size_t>(2 * depth), ' ');
    std::string text;
    text.reserve(flat.size());
    for (char c : flat) {
        if (c == '\n') text += lineStart;
        else text += c;
    }
    return text;
}

std::string listItemText(const Json& entry, bool first) { return (first ? "\n    " : ",\n    ") + nestedText(entry, 2); }

ListSpool::ListSpool() : file_(std::tmpfile())
{
    if (!file_) throw OutputError(std::string("cannot make a temporary file for the report: ") + std::strerror(errno));
}

void ListSpool::add(const Json& entry)
{
    const std::string text = listItemText(entry, entries_ == 0);
    std::fwrite(text.data(), 1, text.size(), file_.get());
    ++entries_;
}

void ListSpool::copyTo(std::ostream& out)
{
    // A write that failed on the way leaves the error flag set; so does a failed read here.
    const bool written = std::fflush(file_.get()) == 0 && !std::ferror(file_.get());
    const int writeError = errno;
    if (!written) throw OutputError(std::string("cannot write the report's temporary file: ") + std::strerror(writeError));
    std::rewind(file_.get());
    char chunk[1 << 16];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file_.get())) > 0) out.write(chunk, static_cast<std::streamsize>(n));
    if (std::ferror(file_.get())) throw OutputError(std::string("cannot read the report's temporary file: ") + std::strerror(errno));
}

}  // namespace voksim
