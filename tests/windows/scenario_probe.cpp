// The scenario process: everything it observes goes to the result file; the
// judging is left to the process that laid the scenario out.
#include "scenario_probe.h"

#include <windows.h>

#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "file_layout.h"
#include "recording_table.h"

namespace {

using LoadEngineProbe = EngineEntry (*)(char *, size_t);
using ModulePathProbe = const char *(*)();
using CapacityProbe = size_t (*)();

// Puts directory in front of the process's PATH.
void prependToSearchPath(const std::string &directory) {
    std::vector<char> current(32768);
    DWORD length = GetEnvironmentVariableA("PATH", current.data(), static_cast<DWORD>(current.size()));
    std::string path = directory;
    if (length > 0 && length < current.size()) {
        path += ';';
        path.append(current.data(), length);
    }
    SetEnvironmentVariableA("PATH", path.c_str());
}

// Loads a library by a path in the ANSI code page with LoadLibraryW.
HMODULE loadWide(const char *path) {
    int length = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
    if (length <= 0) {
        return nullptr;
    }
    std::vector<wchar_t> widePath(static_cast<size_t>(length));
    MultiByteToWideChar(CP_ACP, 0, path, -1, widePath.data(), length);
    return LoadLibraryW(widePath.data());
}

// Calls the engine once with arguments; writes "rc result message" under key.
void callEngine(std::ofstream &out, EngineEntry entry, const char *key, std::vector<FakeObject *> objects) {
    std::vector<ObjectHandle> handles;
    for (FakeObject *object : objects) {
        handles.push_back(asHandle(object));
    }
    ObjectHandle result = nullptr;
    char message[kMessageBufferSize] = "";
    int32_t status = entry(recordingTable(), static_cast<int32_t>(handles.size()),
                           handles.empty() ? nullptr : handles.data(), &result, message);
    out << "call." << key << "=rc " << status << " result " << resultMaker(result);
    if (status == 0) {
        out << " message " << escapedValue(std::string(message, strnlen(message, sizeof message)));
    }
    out << '\n';
}

// Runs the stand-in engine's methods through the recording table.
void exerciseEngine(std::ofstream &out, EngineEntry entry) {
    double series[] = {1.5, -2, 4};
    FakeObject identity{"identity", 0, 0, nullptr, 0};
    FakeObject product{"product", 0, 0, nullptr, 0};
    FakeObject number{"number", 2.5, 0, nullptr, 0};
    FakeObject integer{"integer", 0, -7, nullptr, 0};
    FakeObject seriesName{"series", 0, 0, nullptr, 0};
    FakeObject values{"values", 0, 0, series, 3};
    FakeObject echo{"echo", 0, 0, nullptr, 0};
    FakeObject text{"chart text", 0, 0, nullptr, 0};

    clearCalls();
    callEngine(out, entry, "identity", {&identity});
    callEngine(out, entry, "product", {&product, &number, &integer});
    callEngine(out, entry, "series", {&seriesName, &values});
    callEngine(out, entry, "echo", {&echo, &text});
    callEngine(out, entry, "empty", {});
    out << "calls=" << escapedValue(recordedCalls()) << '\n';
}

}  // namespace

int runScenarioProbe(const char *moduleFile, const char *searchDirectory, const char *resultFile) {
    if (searchDirectory[0] != '\0') {
        prependToSearchPath(searchDirectory);
    }
    std::ofstream out(resultFile, std::ios::binary | std::ios::trunc);
    // Loaded through the wide-character loader, as the interpreter loads
    // extension modules: the ANSI one refuses paths longer than MAX_PATH.
    HMODULE module = loadWide(moduleFile);
    if (module == nullptr) {
        out << "module=not loaded, error " << GetLastError() << '\n';
        return out ? 0 : 1;
    }
    auto loadEngineProbe = reinterpret_cast<LoadEngineProbe>(
        reinterpret_cast<void *>(GetProcAddress(module, "probeLoadEngine")));
    auto modulePathProbe = reinterpret_cast<ModulePathProbe>(
        reinterpret_cast<void *>(GetProcAddress(module, "probeModulePath")));
    auto capacityProbe = reinterpret_cast<CapacityProbe>(
        reinterpret_cast<void *>(GetProcAddress(module, "probeMessageCapacity")));
    if (loadEngineProbe == nullptr || modulePathProbe == nullptr || capacityProbe == nullptr) {
        out << "module=lacks the probe functions\n";
        return out ? 0 : 1;
    }
    out << "module=loaded\n";
    out << "modulePath=" << escapedValue(modulePathProbe()) << '\n';

    std::vector<char> message(capacityProbe(), '\0');
    EngineEntry entry = loadEngineProbe(message.data(), message.size());
    out << "entry=" << (entry != nullptr ? "bound" : "null") << '\n';
    out << "message=" << escapedValue(std::string(message.data(), strnlen(message.data(), message.size()))) << '\n';
    if (entry != nullptr) {
        exerciseEngine(out, entry);
    }
    return out ? 0 : 1;
}
