// A file a run writes (report, trace, waveform, page) or standard output, with every write
// checked: the first failure is kept with the host's reason, later output is dropped, and
// close() reports it, so that a full disk or /dev/full never loses output silently.
//
// A regular file is written to a temporary file beside it and renamed into place by close()
// only when everything was written: an earlier file of that name survives a refusal, a
// failure or a signal, and is never seen half written. A target that exists and is not a
// regular file (a device, a pipe) is written directly.
#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

namespace voksim {

class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class OutputFile {
public:
    // Opens the temporary file beside `file` (or `file` itself when it is not a regular file).
    // Throws OutputError when it cannot be written there.
    explicit OutputFile(const std::filesystem::path& file);
    static OutputFile standardOutput();
    OutputFile(OutputFile&&) noexcept;
    ~OutputFile();  // without a successful close(), the temporary file is removed

    std::ostream& stream();
    const std::string& name() const;
    // Writes out what is buffered and puts the file in place; throws OutputError naming the
    // file and the reason of the first failed write (the target is then left as it was).
    void close();

private:
    class Buffer;
    OutputFile(std::unique_ptr<Buffer> buffer, std::string name);

    std::unique_ptr<Buffer> buffer_;
    std::unique_ptr<std::ostream> stream_;
    std::string name_;
    std::filesystem::path target_, temporary_;  // temporary_ empty: written in place
};

// Removes the temporary files of the outputs still open. Safe in a signal handler, which is
// where it is called from when a run is killed before it could finish its files.
void removeUnfinishedOutputs() noexcept;

}  // namespace voksim
