// Win32 implementations of the layout helpers.
#include "file_layout.h"

#include <windows.h>

#include <fstream>
#include <vector>

// Wraps Win32 and stream calls into small helpers that report failure through their return value:
// an empty string, false or -1. escapedValue and readKeyValues serve the two ends of a result
// file, but reading doesn't undo the escaping, so a reader has to compare against escaped text.
// quotedArgument prepares the pieces of the command line that runProcess starts and waits for.
std::string ownExecutablePath() {
    std::vector<char> buffer(32768);
    DWORD length = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A length equal to the buffer size means the path was cut off, so it counts as a failure too.
    if (length == 0 || length >= buffer.size()) {
        return std::string();
    }
    return std::string(buffer.data(), length);
}

std::string directoryOf(const std::string &path) {
    size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

bool makeDirectory(const std::string &path) {
    // Only the last level is created, so callers make outer folders first.
    return CreateDirectoryA(path.c_str(), nullptr) != 0 || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool copyFile(const std::string &source, const std::string &target) {
    return CopyFileA(source.c_str(), target.c_str(), FALSE) != 0;
}

bool writeTextFile(const std::string &path, const std::string &text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    return static_cast<bool>(file);
}

std::string escapedValue(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

std::map<std::string, std::string> readKeyValues(const std::string &path) {
    std::map<std::string, std::string> values;
    std::ifstream file(path, std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
        // Splits at the first '=', so a value may itself contain '='. Lines without one are
        // skipped.
        size_t equals = line.find('=');
        if (equals != std::string::npos) {
            values[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return values;
}

std::string quotedArgument(const std::string &argument) {
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // One backslash before a quote becomes three: two for the literal backslash, one to escape
        // the quote. Before other characters the count stays as it was.
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // For an argument ending in a backslash, such as a directory, the doubling keeps the closing
    // quote from being escaped.
    out.append(2 * backslashes, '\\');
    return out + "\"";
}

long runProcess(const std::string &commandLine, const std::string &directory) {
    // CreateProcessA takes a non-const buffer, hence the copy with its own terminator.
    std::vector<char> command(commandLine.begin(), commandLine.end());
    command.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, directory.c_str(),
                        &startup, &process)) {
        return -1;
    }
    // The exit code is final only once the process has ended.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<long>(exitCode);
}
