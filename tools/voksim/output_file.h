// A file a run writes (report, trace, waveform) or standard output, with every write checked:
// the first failure is kept with the host's reason, later output is dropped, and close()
// reports it, so that a full disk or /dev/full never loses output silently.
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
    // Creates or truncates `file`. Throws OutputError when it cannot be opened for writing.
    explicit OutputFile(const std::filesystem::path& file);
    static OutputFile standardOutput();
    OutputFile(OutputFile&&) noexcept;
    ~OutputFile();

    std::ostream& stream();
    const std::string& name() const;
    // Whether this run created the file (it did not exist before).
    bool created() const;
    // Writes out what is buffered; throws OutputError naming the file and the reason of the
    // first failed write.
    void close();

private:
    class Buffer;
    OutputFile(std::unique_ptr<Buffer> buffer, std::string name, bool created);

    std::unique_ptr<Buffer> buffer_;
    std::unique_ptr<std::ostream> stream_;
    std::string name_;
    bool created_ = false;
};

}  // namespace voksim
