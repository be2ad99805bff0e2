#pragma once
// The strings a logical unit reports in its INQUIRY data.
#include <string>

namespace sim::scsi {

struct Identity {
    std::string vendor;  // up to 8 characters
    std::string product;  // up to 16 characters
    std::string revision;  // up to 4 characters
};

}  // namespace sim::scsi
