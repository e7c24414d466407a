#include "core/TerminalText.hpp"

#include <cstdio>

namespace halhost
{

std::string EscapeControls(const std::string& text)
{
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
        {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        }
        else
        {
            shown += c;
        }
    }
    return shown;
}

void PrintMessage(const std::string& text)
{
    std::fprintf(stderr, "hal-host: %s\n", EscapeControls(text).c_str());
}

}  // namespace halhost
