#pragma once

#include <QString>

#include <system_error>

namespace murmo {

// The system's own sentence for an errno value ("No space left on device"); thread-safe, unlike
// strerror().
inline QString systemErrorText(int code)
{
    return QString::fromStdString(std::system_category().message(code));
}

}  // namespace murmo
