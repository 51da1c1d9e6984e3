/*
 * Gathers the arguments, handed over one call at a time, into the two paths; separatorSeen decides
 * which path a later piece extends.
 */
#include "shell/custom_command_line_info.h"

void CustomCommandLineInfo::ParseParam(const std::string& t, bool /*isFlag*/, bool /*isLast*/) {
  static const std::string kSeparator = "??";
  ++argumentCount;
  const std::size_t p = t.find(kSeparator);
  if (argumentCount == 1) {
    firstPath = t;
    if (p != std::string::npos) {
      firstPath = t.substr(0, p);
      secondPath = t.substr(p + 2);
      separatorSeen = true;
    }
    return;
  }
  if (p == std::string::npos) {
    std::string& path = separatorSeen ? secondPath : firstPath;
    // After a lone separator secondPath is still empty, so it gains a leading blank here, which
    // TakeConverterPaths trims.
    path += ' ';
    path += t;
    return;
  }
  separatorSeen = true;
  if (t == kSeparator) return;
  if (p != 0) {
    firstPath += ' ';
    firstPath.append(t, 0, p);
  }
  secondPath = t.substr(p + 2);
}
