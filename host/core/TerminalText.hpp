// TerminalText: text from a plug-in or the command line made safe to print: a control
// character (an ESC would steer the terminal) and a byte that is not part of well-formed UTF-8
// (a terminal would show it as it pleases) show as \xNN. The host's messages on standard
// error all go out through PrintMessage, so none carries one raw. Anyone may call it.
#pragma once
#include <string>

namespace halhost
{

// `text` with every byte below 0x20, 0x7F and every byte outside a well-formed UTF-8 sequence
// written as \xNN (tab and newline too: one value stays one line).
std::string EscapeControls(const std::string& text);

// Writes "hal-host: ", `text` escaped and a newline to standard error in one call (lines of two
// threads do not mix). Any thread but the IO threads.
void PrintMessage(const std::string& text);

}  // namespace halhost
