#pragma once
// Whether a person is at the other end of the standard streams: questions are
// asked and explanations shown only then, so programs that call the
// converters see the same output whatever the terminal.

namespace platform {

bool StandardInputIsTerminal();
bool StandardErrorIsTerminal();

}  // namespace platform
