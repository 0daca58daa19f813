#include "whisper/WhisperError.h"

#include <ostream>

namespace murmo::whisper {

std::ostream& operator<<(std::ostream& out, const WhisperError& error)
{
    auto numbers = [&out](const char* label, const std::vector<std::int64_t>& list) {
        if (list.empty())
            return;
        out << ' ' << label << " [";
        for (std::size_t i = 0; i < list.size(); ++i)
            out << (i ? ", " : "") << list[i];
        out << ']';
    };
    out << "WhisperError " << static_cast<int>(error.code);
    if (!error.path.empty())
        out << " path '" << error.path << '\'';
    if (!error.name.empty())
        out << " name '" << error.name << '\'';
    numbers("values", error.values);
    numbers("expected", error.expected);
    return out;
}

}  // namespace murmo::whisper
