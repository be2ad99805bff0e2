// The option a mistyped one was most likely meant to be ("--reprot" → "--report"), for the
// message that refuses it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace voksim {

// The name among `known` closest to `typed` by edit distance, when it is close enough to be
// the one meant (two edits, or a third of its letters for a long name); none otherwise.
std::optional<std::string> closestOption(const std::string& typed, const std::vector<std::string>& known);

}  // namespace voksim
