/*
 * Asks isatty about the process's standard input and standard error descriptors.
 */
#include <unistd.h>

#include "platform/terminal.h"

namespace platform {

bool StandardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }
bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace platform
