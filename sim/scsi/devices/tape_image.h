#pragma once
// Host file holding the contents of a simulated tape.
//
// Format (all numbers little-endian):
//
//   offset 0 : 8-byte signature "SIMTAPE" followed by a format byte 01h
//   then, until the end of the file, a sequence of entries:
//     record   : u32 length (1 .. 0xFFFFFF), followed by `length` data bytes
//     filemark : u32 0
//
// The end of the file is the end of recorded data. A missing or empty file
// is a blank tape. Entries are numbered from 0 at the beginning of tape;
// the number of an entry is its block address.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "sim/scsi/devices/image_file.h"

namespace sim::scsi {

class TapeImage {
public:
    static constexpr std::uint32_t kMaxRecordLength = 0xFFFFFF;

    // Opens or creates the image. Throws DeviceError if it cannot be opened or
    // is not in the format above.
    explicit TapeImage(const ImagePlace& place);

    std::size_t entryCount() const { return entries_.size(); }
    bool isFilemark(std::size_t entry) const { return entries_[entry].length == 0; }
    std::uint32_t recordLength(std::size_t entry) const { return entries_[entry].length; }
    // Tape length in bytes from the beginning of tape to `entry` (entryCount()
    // for the end of data); used for positioning times.
    std::uint64_t distanceTo(std::size_t entry) const;

    // Reads the first out.size() bytes (at most the record length) of a record.
    bool readRecord(std::size_t entry, std::span<std::uint8_t> out) const;

    // Discards `entry` and everything after it.
    bool truncate(std::size_t entry);
    bool appendRecord(std::span<const std::uint8_t> data);
    bool appendFilemark();
    bool flush() { return file_.flush(); }
    const std::string& failure() const { return file_.failure(); }

private:
    struct Entry {
        std::uint64_t offset;  // of the length word
        std::uint32_t length;  // 0: filemark
    };

    std::uint64_t endOffset() const;

    ImageFile file_;
    std::vector<Entry> entries_;
};

}  // namespace sim::scsi
