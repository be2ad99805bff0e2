/*
 * Reads a saved report whole, parses it and checks the shape its readers rely on: an object with
 * "scenario", "driver" and a "requests" list whose items carry a whole-number "id". Failures to
 * read, parse or pass these checks come out as SavedReportError.
 */
#include "saved_report.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace voksim {

Json readSavedReport(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) throw SavedReportError(std::string("cannot read: ") + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw SavedReportError(std::string("cannot read: ") + std::strerror(errno));
    Json report;
    try {
        report = Json::parse(text.str());
    } catch (const Json::parse_error& error) {
        throw SavedReportError(std::string("not JSON: ") + error.what());
    }
    if (!report.is_object()) throw SavedReportError("not a voksim report: not a JSON object");
    for (const char* field : {"scenario", "driver", "requests"}) {
        if (!report.contains(field))
            throw SavedReportError(std::string("not a voksim report: it has no \"") + field + "\"");
    }
    if (!report["requests"].is_array()) throw SavedReportError("not a voksim report: \"requests\" is not a list");
    // An empty list passes. An id written as 1.0 does not, because the parser holds it as a
    // floating-point number.
    for (const Json& request : report["requests"]) {
        if (!request.is_object() || !request.contains("id") || !request["id"].is_number_integer()) {
            throw SavedReportError("not a voksim report: a request without a whole-number \"id\"");
        }
    }
    return report;
}

}  // namespace voksim
