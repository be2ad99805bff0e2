// Puts a report together part by part as the run gives them, written to a stream in exactly
// the text `std::setw(2) << report` gives for the whole report, kept as JSON, or both: a
// report that is only written is never held whole, so that a run of any number of requests
// writes its report in bounded memory.
#pragma once

#include "list_spool.h"
#include "report.h"

#include <optional>
#include <ostream>
#include <string>

namespace voksim {

class ReportWriter {
public:
    // out: where the text goes (none: not written); keep: the report is also kept as JSON.
    ReportWriter(std::ostream* out, bool keep);

    void field(const std::string& name, const Json& value);
    // A list field whose entries follow through item(), closed by endList().
    void beginList(const std::string& name);
    void item(const Json& value);
    void endList();
    // A list field whose entries were put aside during the run (written reports only).
    void spooledList(const std::string& name, ListSpool& spool);
    // The closing brace and the line end.
    void finish();

    // The report as kept (keep given to the constructor).
    Json& kept() { return kept_; }

private:
    void name(const std::string& name);

    std::ostream* out_;
    bool keep_;
    Json kept_ = Json::object();
    std::optional<std::string> list_;  // the list field now open
    bool firstField_ = true;
    bool firstItem_ = true;
};

}  // namespace voksim
