// The entries of one report list, written aside to an unnamed temporary file (in TMPDIR) as
// the run makes them (the debug log of a long run), so that they are not held in memory until
// the report is written; the file goes when the spool does.
#pragma once

#include "report.h"

#include <cstdio>
#include <memory>
#include <ostream>

namespace voksim {

// The text of a value nested `depth` levels deep in a report written with an indent of 2.
std::string nestedText(const Json& value, int depth);
// An entry of a list field of the report, with the line break (and comma) before it.
std::string listItemText(const Json& entry, bool first);

class ListSpool {
public:
    // Throws OutputError when no temporary file can be made.
    ListSpool();

    void add(const Json& entry);
    std::size_t size() const { return entries_; }
    // Copies the entries, as the items of a list at the report's second level, each after a
    // line break and separated by commas. Throws OutputError when the file failed.
    void copyTo(std::ostream& out);

private:
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, Closer> file_;
    std::size_t entries_ = 0;
};

}  // namespace voksim
