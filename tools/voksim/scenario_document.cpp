#include "scenario_document.h"

#include "printable_text.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <vector>

namespace voksim {

namespace {

constexpr std::size_t kParserMessageLimit = 160;

// Follows the parser through the document to know the JSON pointer of the value being read,
// and refuses duplicate keys and nesting beyond the limit as they come.
class PlaceTracker {
public:
    bool operator()(int, nlohmann::json::parse_event_t event, const nlohmann::json& parsed)
    {
        using Event = nlohmann::json::parse_event_t;
        switch (event) {
        case Event::object_start:
        case Event::array_start:
            enterElement();
            if (frames_.size() >= kMaxScenarioNesting) {
                throw ScenarioError(pointer(), "nested deeper than " + std::to_string(kMaxScenarioNesting) + " levels");
            }
            frames_.push_back(Frame{event == Event::array_start});
            break;
        case Event::key: {
            Frame& frame = frames_.back();
            frame.key = parsed.get<std::string>();
            if (!frame.keys.insert(frame.key).second)
                throw ScenarioError(pointer(), "the key is given twice in one object");
            break;
        }
        case Event::value: enterElement(); break;
        case Event::object_end:
        case Event::array_end: frames_.pop_back(); break;
        }
        return true;
    }

    // The pointer of the value being read (the last key or array element entered).
    std::string pointer() const { return pointerWith(false); }

    // Where the parser stopped: the parser reports a value only once it is read whole, so a
    // failure inside an array is at the element after the last one reported.
    std::string failurePointer() const { return pointerWith(true); }

private:
    struct Frame {
        bool array = false;
        std::optional<std::size_t> index;  // arrays: the element being read
        std::string key;  // objects: the key being read
        std::set<std::string> keys;
    };

    std::string pointerWith(bool nextElement) const
    {
        std::string text;
        for (std::size_t i = 0; i < frames_.size(); ++i) {
            const Frame& frame = frames_[i];
            if (frame.array) {
                const bool next = nextElement && i + 1 == frames_.size();
                if (next)
                    text += "/" + std::to_string(frame.index ? *frame.index + 1 : 0);
                else if (frame.index)
                    text += "/" + std::to_string(*frame.index);
            } else if (!frame.keys.empty()) {
                text += "/" + pointerToken(frame.key);
            }
        }
        return text;
    }

    void enterElement()
    {
        if (frames_.empty() || !frames_.back().array) return;
        std::optional<std::size_t>& index = frames_.back().index;
        index = index ? *index + 1 : 0;
    }

    std::vector<Frame> frames_;
};

// The parser's own words without their prefix, made printable (they quote the input read).
std::string parserReason(const nlohmann::json::exception& error)
{
    std::string_view text = error.what();
    if (std::size_t end = text.find("] "); text.rfind("[json.exception", 0) == 0 && end != std::string_view::npos) {
        text.remove_prefix(end + 2);
    }
    return shortened(text, kParserMessageLimit);
}

}  // namespace

nlohmann::json parseScenarioText(std::string_view text)
{
    if (text.size() > kMaxScenarioBytes) {
        throw ScenarioError::aboutFile("the file is larger than " + std::to_string(kMaxScenarioBytes >> 20) + " MB");
    }
    PlaceTracker tracker;
    try {
        return nlohmann::json::parse(text.begin(), text.end(), std::ref(tracker));
    } catch (const nlohmann::json::out_of_range&) {
        throw ScenarioError(tracker.failurePointer(), "a number too large to be represented");
    } catch (const nlohmann::json::exception& error) {
        throw ScenarioError(tracker.failurePointer(), "not valid JSON: " + parserReason(error));
    }
}

nlohmann::json readScenarioDocument(const std::filesystem::path& file)
{
    std::error_code error;
    if (std::filesystem::is_directory(file, error)) throw ScenarioError::aboutFile("a folder, not a scenario file");
    std::ifstream opened;
    if (file != "-") {
        opened.open(file, std::ios::binary);
        if (!opened) throw ScenarioError::aboutFile(std::string("cannot open: ") + std::strerror(errno));
    }
    std::istream& in = file == "-" ? std::cin : opened;
    // Read one byte past the limit, so that a pipe or a device is held to it as a file is.
    std::string text(kMaxScenarioBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) throw ScenarioError::aboutFile(std::string("cannot read: ") + std::strerror(errno));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return parseScenarioText(text);
}

}  // namespace voksim
