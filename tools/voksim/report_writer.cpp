/*
 * Streams a JSON report field by field, and can also keep it in memory; calls must follow document
 * order, with item() between beginList() and endList() and finish() last.
 */
#include "report_writer.h"

namespace voksim {

ReportWriter::ReportWriter(std::ostream* out, bool keep) : out_(out), keep_(keep) {}

void ReportWriter::name(const std::string& name)
{
    // The first field opens the object; later ones start with the comma that ends the field
    // before.
    if (out_) *out_ << (firstField_ ? "{\n  " : ",\n  ") << Json(name).dump() << ": ";
    firstField_ = false;
}

void ReportWriter::field(const std::string& name, const Json& value)
{
    this->name(name);
    if (out_) *out_ << nestedText(value, 1);
    if (keep_) kept_[name] = value;
}

void ReportWriter::beginList(const std::string& name)
{
    this->name(name);
    if (out_) *out_ << "[";
    if (keep_) kept_[name] = Json::array();
    list_ = name;
    firstItem_ = true;
}

void ReportWriter::item(const Json& value)
{
    if (out_) *out_ << listItemText(value, firstItem_);
    if (keep_) kept_[*list_].push_back(value);
    firstItem_ = false;
}

void ReportWriter::endList()
{
    // An empty list closes on the same line as "[]", matching the setw(2) layout.
    if (out_) *out_ << (firstItem_ ? "]" : "\n  ]");
    list_.reset();
}

void ReportWriter::spooledList(const std::string& name, ListSpool& spool)
{
    this->name(name);
    if (out_) {
        *out_ << "[";
        spool.copyTo(*out_);
        *out_ << (spool.size() == 0 ? "]" : "\n  ]");
    }
}

void ReportWriter::finish()
{
    if (out_) *out_ << (firstField_ ? "{}" : "\n}") << "\n";
}

}  // namespace voksim
