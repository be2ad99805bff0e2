#include "sim/scsi/devices/tape_image.h"

#include <array>
#include <string>

#include "sim/scsi/devices/device_error.h"

namespace sim::scsi {

namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {'S', 'I', 'M', 'T', 'A', 'P', 'E', 0x01};
constexpr std::uint64_t kHeaderSize = kSignature.size();
constexpr std::uint64_t kWordSize = 4;

std::array<std::uint8_t, 4> encodeWord(std::uint32_t v)
{
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

std::uint32_t decodeWord(const std::array<std::uint8_t, 4>& b)
{
    return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24);
}

[[noreturn]] void corrupt(const std::filesystem::path& path, std::uint64_t offset, std::string_view what)
{
    throw DeviceError("tape image '" + path.string() + "': " + std::string(what) + " at offset " +
                      std::to_string(offset));
}

}  // namespace

TapeImage::TapeImage(const ImagePlace& place) : file_(ImageFile::openOrCreate(place))
{
    const std::filesystem::path& path = place.file;
    const std::uint64_t size = file_.size();
    if (size == 0) {
        if (!file_.write(0, kSignature)) corrupt(path, 0, "cannot write the signature");
        return;
    }
    std::array<std::uint8_t, kSignature.size()> signature{};
    if (size < kHeaderSize || !file_.read(0, signature) || signature != kSignature) {
        corrupt(path, 0, "missing tape signature");
    }
    std::uint64_t offset = kHeaderSize;
    while (offset < size) {
        std::array<std::uint8_t, 4> word{};
        if (size - offset < kWordSize || !file_.read(offset, word)) {
            corrupt(path, offset, "truncated entry header");
        }
        const std::uint32_t length = decodeWord(word);
        if (length > kMaxRecordLength) corrupt(path, offset, "record length too large");
        if (size - offset - kWordSize < length) corrupt(path, offset, "truncated record");
        entries_.push_back({offset, length});
        offset += kWordSize + length;
    }
}

std::uint64_t TapeImage::endOffset() const
{
    if (entries_.empty()) return kHeaderSize;
    const Entry& last = entries_.back();
    return last.offset + kWordSize + last.length;
}

std::uint64_t TapeImage::distanceTo(std::size_t entry) const
{
    const std::uint64_t offset = entry < entries_.size() ? entries_[entry].offset : endOffset();
    return offset - kHeaderSize;
}

bool TapeImage::readRecord(std::size_t entry, std::span<std::uint8_t> out) const
{
    const Entry& e = entries_[entry];
    if (out.size() > e.length) out = out.first(e.length);
    return file_.read(e.offset + kWordSize, out);
}

bool TapeImage::truncate(std::size_t entry)
{
    if (entry >= entries_.size()) return true;
    const std::uint64_t offset = entries_[entry].offset;
    if (!file_.resize(offset)) return false;
    entries_.resize(entry);
    return true;
}

bool TapeImage::appendRecord(std::span<const std::uint8_t> data)
{
    if (data.empty() || data.size() > kMaxRecordLength) return false;
    const std::uint64_t offset = endOffset();
    const auto length = static_cast<std::uint32_t>(data.size());
    if (!file_.write(offset, encodeWord(length)) || !file_.write(offset + kWordSize, data)) {
        file_.resize(offset);
        return false;
    }
    entries_.push_back({offset, length});
    return true;
}

bool TapeImage::appendFilemark()
{
    const std::uint64_t offset = endOffset();
    if (!file_.write(offset, encodeWord(0))) {
        file_.resize(offset);
        return false;
    }
    entries_.push_back({offset, 0});
    return true;
}

}  // namespace sim::scsi
