// A report that a run saved (--report), read back for `voksim show` and `voksim diff`.
#pragma once

#include "report.h"

#include <stdexcept>
#include <string>

namespace voksim {

class SavedReportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws SavedReportError ("cannot read ...", "not JSON: ...", "not a voksim report: ...").
Json readSavedReport(const std::string& file);

}  // namespace voksim
