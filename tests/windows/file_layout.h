// File, process and result-file helpers over the Win32 API for laying out
// and running scenarios.
#ifndef PLOTVANE_FILE_LAYOUT_H
#define PLOTVANE_FILE_LAYOUT_H

#include <map>
#include <string>

// Full path of this program's executable.
std::string ownExecutablePath();

// The directory part of path, with its final backslash.
std::string directoryOf(const std::string &path);

// Creates a directory; an existing one is fine.
bool makeDirectory(const std::string &path);

// Copies a file, replacing any file already at target.
bool copyFile(const std::string &source, const std::string &target);

// Writes text into a new file at path.
bool writeTextFile(const std::string &path, const std::string &text);

// Makes text fit one "key=value" line: backslashes, newlines and carriage
// returns escaped.
std::string escapedValue(const std::string &text);

// Reads "key=value" lines; later keys replace earlier ones.
std::map<std::string, std::string> readKeyValues(const std::string &path);

// One argument quoted for a command line, as the C runtime parses it back:
// backslashes before a quote, or before the closing quote, are doubled.
std::string quotedArgument(const std::string &argument);

// Runs commandLine in directory and waits; returns its exit code, or -1
// when it could not be started.
long runProcess(const std::string &commandLine, const std::string &directory);

#endif
