#pragma once
// How a converter learns its two paths: from the command line, or, when it is
// started without any argument, from the two lines of "FileNames.txt" in the
// folder of the program file. Both paths come back trimmed of blanks.

#include <string>

struct ConverterPaths {
  std::string input;
  std::string output;
};

ConverterPaths TakeConverterPaths(int argc, const char* const* argv);

// The path file's name: the program file's folder plus "FileNames.txt".
std::string PathFileName();

// Removes leading and trailing blanks (the space character only).
std::string TrimBlanks(const std::string& text);
