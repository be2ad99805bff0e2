/*
 * Writes through a std::ostream to a file descriptor and keeps the first error that write() or
 * close() gives. Text collects in a 64 KiB buffer that goes out when it is full or flushed.
 * OutputFile::close() turns the kept error into an OutputError; the destructor also flushes but
 * reports nothing, so close() has to be called where the outcome matters.
 */
#include "output_file.h"

#include "printable_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <streambuf>
#include <vector>

namespace voksim {

namespace {

constexpr std::size_t kBufferBytes = 1 << 16;

}  // namespace

// A stream buffer over a file descriptor that remembers the first write error.
class OutputFile::Buffer final : public std::streambuf {
public:
    Buffer(int fd, bool owned) : fd_(fd), owned_(owned), space_(kBufferBytes)
    {
        setp(space_.data(), space_.data() + space_.size());
    }
    ~Buffer() override
    {
        sync();
        if (owned_) ::close(fd_);
    }

    // The errno of the first failed write, 0 when every write succeeded.
    int failure() const { return failure_; }
    // The descriptor is closed even after a failed write, and the earlier error is kept. Clearing
    // `owned_` stops the destructor from closing it a second time.
    int closeFile()
    {
        sync();
        if (owned_ && ::close(fd_) != 0 && failure_ == 0) failure_ = errno;
        owned_ = false;
        return failure_;
    }

protected:
    int_type overflow(int_type c) override
    {
        // Draining comes first because it makes the room for `c`. An eof result makes the stream
        // refuse further output.
        if (!drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return drain() ? 0 : -1; }

private:
    bool drain()
    {
        const char* from = pbase();
        // A write may take only a part: with 65536 bytes waiting and 40000 taken, the next pass
        // sends 25536. A result of 0 counts as EIO, so that the loop ends.
        while (failure_ == 0 && from < pptr()) {
            const ssize_t n = ::write(fd_, from, static_cast<std::size_t>(pptr() - from));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) failure_ = n < 0 ? errno : EIO;
            else from += n;
        }
        setp(space_.data(), space_.data() + space_.size());
        return failure_ == 0;
    }

    int fd_;
    bool owned_;
    std::vector<char> space_;
    int failure_ = 0;
};

OutputFile::OutputFile(const std::filesystem::path& file)
{
    std::error_code error;
    // Has to be asked before open(), which creates the file.
    const bool existed = std::filesystem::exists(file, error);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    name_ = shortened(file.string(), kQuotedPathLimit);
    if (fd < 0) throw OutputError("cannot write " + name_ + ": " + std::strerror(errno));
    buffer_ = std::make_unique<Buffer>(fd, true);
    stream_ = std::make_unique<std::ostream>(buffer_.get());
    created_ = !existed;
}

OutputFile::OutputFile(std::unique_ptr<Buffer> buffer, std::string name, bool created)
    : buffer_(std::move(buffer)), stream_(std::make_unique<std::ostream>(buffer_.get())), name_(std::move(name)), created_(created)
{
}

OutputFile OutputFile::standardOutput() { return OutputFile(std::make_unique<Buffer>(STDOUT_FILENO, false), "standard output", false); }

// Defined here because Buffer is complete only here. A move leaves the stream's pointer valid, as
// the Buffer itself stays on the heap.
OutputFile::OutputFile(OutputFile&&) noexcept = default;
OutputFile::~OutputFile() = default;

std::ostream& OutputFile::stream() { return *stream_; }
const std::string& OutputFile::name() const { return name_; }
bool OutputFile::created() const { return created_; }

void OutputFile::close()
{
    stream_->flush();
    if (int failure = buffer_->closeFile(); failure != 0) throw OutputError("cannot write " + name_ + ": " + std::strerror(failure));
}

}  // namespace voksim
