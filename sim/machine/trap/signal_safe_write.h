// Text on stderr from inside the fault handler or a patched site's entry, where nothing that
// may allocate or take a lock can run: a bare write(2) of the whole text.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace sim::trap {

inline void say(const char* text)
{
    std::size_t length = std::strlen(text);
    while (length > 0) {
        ssize_t written = ::write(STDERR_FILENO, text, length);
        if (written <= 0) return;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

}  // namespace sim::trap
