// The loading scenarios and what each must show. Every scenario runs in a
// new process because a loaded "plotvane.dll" stays loaded, and a later
// load by bare name would find it by name instead of searching.
#include "scenario_checks.h"

#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "file_layout.h"

namespace {

// What lies in a place the loader looks: beside the module or on PATH.
enum class Placed { nothing, standin, noEntry, notALibrary };

// Only bound expects a non-null entry. The two errors both expect null and are told apart by the
// message text.
enum class Outcome { bound, loadingError, bindingError };

struct Scenario {
    const char *name;
    Placed beside;
    Placed onPath;
    // Counts the characters of the whole path, directory included, without the terminator.
    size_t modulePathLength;  // 0 keeps the module's usual file name
    Outcome outcome;
    // Empty in the rows that expect an error, where no engine gets called.
    const char *identity;  // the copy of the engine that must be bound
    bool pathRecorded;     // whether the attach hook must have the module's path
};

constexpr const char kBeside[] = "engine-beside";
constexpr const char kOnPath[] = "engine-on-path";
constexpr const char kModuleFile[] = "module_probe.dll";
constexpr const char kEngineFile[] = "plotvane.dll";

// The length rows sit around MAX_PATH, which is 260 including the terminator: 259 characters still
// fit, 260 don't. At 260 the engine lies only beside the module and a loading error is expected,
// showing that copy isn't reached. At 300 both places have one and the copy on PATH must win.
// Similarly, the noEntry row with a good copy on PATH shows that a library which loads but lacks
// the entry point ends the search.
const Scenario kScenarios[] = {
    {"engine_beside_preferred_over_path", Placed::standin, Placed::standin, 0, Outcome::bound, kBeside, true},
    {"bare_name_fallback_from_path", Placed::nothing, Placed::standin, 0, Outcome::bound, kOnPath, true},
    {"loading_error_shows_composed_path", Placed::nothing, Placed::nothing, 0, Outcome::loadingError, "", true},
    {"loading_error_code_of_bare_name_attempt", Placed::notALibrary, Placed::nothing, 0, Outcome::loadingError,
     "", true},
    {"binding_error_keeps_copy_beside", Placed::noEntry, Placed::standin, 0, Outcome::bindingError, "", true},
    {"binding_error_from_path", Placed::nothing, Placed::noEntry, 0, Outcome::bindingError, "", true},
    {"module_path_259_chars_used", Placed::standin, Placed::standin, 259, Outcome::bound, kBeside, true},
    {"module_path_260_chars_not_obtained", Placed::standin, Placed::nothing, 260, Outcome::loadingError, "",
     false},
    {"module_path_300_chars_searches_path", Placed::standin, Placed::standin, 300, Outcome::bound, kOnPath,
     false},
};

// Where the built libraries are: beside this program.
struct Binaries {
    std::string program;
    std::string module;
    std::string standinBeside;
    std::string standinOnPath;
    std::string noEntry;
};

// Totals over all scenarios. Nine scenarios give 13 checks when all of them run through, because
// the four bound ones report a second check.
int passed = 0;
int failed = 0;

// Prints one check's verdict; problems empty means it passed.
void report(const std::string &check, const std::vector<std::string> &problems) {
    if (problems.empty()) {
        ++passed;
        printf("PASS %s\n", check.c_str());
        return;
    }
    ++failed;
    printf("FAIL %s\n", check.c_str());
    for (const std::string &problem : problems) {
        printf("    %s\n", problem.c_str());
    }
}

// Records a problem when the observed value of key differs from expected.
void expectValue(std::vector<std::string> &problems, const std::map<std::string, std::string> &seen,
                 const std::string &key, const std::string &expected) {
    auto found = seen.find(key);
    // An absent key turns into "(missing)", so a check that expects an empty value still fails
    // when the line was never written.
    std::string actual = found == seen.end() ? "(missing)" : found->second;
    if (actual != expected) {
        problems.push_back(key + ": expected [" + expected + "], got [" + actual + "]");
    }
}

// Puts what a scenario wants in one place; returns false if it could not.
bool place(Placed what, const std::string &directory, const Binaries &binaries, const std::string &standin) {
    std::string target = directory + kEngineFile;
    switch (what) {
    case Placed::nothing:
        return true;
    case Placed::standin:
        return copyFile(standin, target);
    case Placed::noEntry:
        return copyFile(binaries.noEntry, target);
    // A file is present but can't be loaded, which differs from having no file at all.
    case Placed::notALibrary:
        return writeTextFile(target, "not a library\n");
    }
    return false;
}

// The module's file name that makes its full path length characters long.
bool moduleFileName(const std::string &directory, size_t length, std::string *name) {
    if (length == 0) {
        *name = kModuleFile;
        return true;
    }
    // sizeof counts the terminator, hence the minus one: 12 and 4 characters.
    size_t stem = sizeof "module_probe" - 1;
    size_t suffix = sizeof ".dll" - 1;
    // The first test also keeps the unsigned subtraction in the second from wrapping. The 255 is
    // the usual Windows limit for one file name. With a directory of 100 characters and a length
    // of 259, the padding is 259 - 100 - 12 - 4 = 143 letters.
    if (length < directory.size() + stem + suffix || length - directory.size() > 255) {
        return false;
    }
    *name = "module_probe" + std::string(length - directory.size() - stem - suffix, 'x') + ".dll";
    return true;
}

// The checks of the calls the bound engine made through the table.
std::vector<std::string> tableCallProblems(const std::map<std::string, std::string> &seen,
                                           const std::string &identity) {
    std::vector<std::string> problems;
    expectValue(problems, seen, "call.identity", "rc 1 result fromString");
    expectValue(problems, seen, "call.product", "rc 1 result fromDouble");
    expectValue(problems, seen, "call.series", "rc 1 result fromDoubleArray");
    expectValue(problems, seen, "call.echo", "rc 1 result fromBytes");
    // A call without arguments must fail with a message, and it adds nothing to the call log
    // checked below.
    expectValue(problems, seen, "call.empty", "rc 0 result null message runMethod needs a method name");
    // The whole log is compared as one string, so an extra, missing or reordered call fails. The
    // number comes from the probe's arguments: 2.5 * -7 = -17.5. Each string or array obtained
    // must also be given back, and the method name is released last.
    expectValue(problems, seen, "calls",
                "toString(identity) fromString(\"" + identity + "\") freeString(identity) "
                "toString(product) toDouble(number) toInt(integer) fromDouble(-17.5) freeString(product) "
                "toString(series) toDoubleArray(values) fromDoubleArray([1.5,-2,4],3) "
                "freeDoubleArray(handed out) freeString(series) "
                "toString(echo) toString(chart text) fromBytes(\"chart text\",10) freeString(chart text) "
                "freeString(echo)");
    return problems;
}

// Lays out one scenario, runs it in a new process and reports its checks.
void runScenario(const Scenario &scenario, const std::string &root, const Binaries &binaries) {
    std::string folder = root + scenario.name + "\\";
    std::string moduleDirectory = folder + "module\\";
    std::string searchDirectory = folder + "search\\";
    std::string resultFile = folder + "result.txt";
    std::string moduleName;
    // The order matters: the scenario folder must exist before its two subfolders, and both before
    // anything is copied in. The first failing step skips the rest.
    if (!makeDirectory(folder) || !makeDirectory(moduleDirectory) || !makeDirectory(searchDirectory) ||
        !moduleFileName(moduleDirectory, scenario.modulePathLength, &moduleName) ||
        !copyFile(binaries.module, moduleDirectory + moduleName) ||
        !place(scenario.beside, moduleDirectory, binaries, binaries.standinBeside) ||
        !place(scenario.onPath, searchDirectory, binaries, binaries.standinOnPath)) {
        report(scenario.name, {"could not lay out the scenario under " + folder});
        return;
    }
    std::string modulePath = moduleDirectory + moduleName;
    // The search directory ends in a backslash, which quotedArgument doubles so that the result
    // file stays a separate argument.
    std::string command = quotedArgument(binaries.program) + " --scenario " + quotedArgument(modulePath) + " " +
                          quotedArgument(searchDirectory) + " " + quotedArgument(resultFile);
    long exitCode = runProcess(command, folder);
    // Covers a process that couldn't be started (-1) as well as a failing one. The result file
    // isn't read in either case.
    if (exitCode != 0) {
        report(scenario.name, {"the scenario process ended with code " + std::to_string(exitCode)});
        return;
    }
    std::map<std::string, std::string> seen = readKeyValues(resultFile);

    std::vector<std::string> problems;
    expectValue(problems, seen, "module", "loaded");
    // The probe writes this value escaped and readKeyValues leaves it so, hence the expected path
    // is escaped as well.
    expectValue(problems, seen, "modulePath", scenario.pathRecorded ? escapedValue(modulePath) : "");
    // Without a recorded path there is no directory to compose, so the message must show the bare
    // file name.
    std::string shownPath = scenario.pathRecorded ? moduleDirectory + kEngineFile : kEngineFile;
    switch (scenario.outcome) {
    case Outcome::bound:
        expectValue(problems, seen, "entry", "bound");
        expectValue(problems, seen, "message", "");
        expectValue(problems, seen, "call.identity", "rc 1 result fromString");
        // The count test comes first because seen["calls"] would insert an empty entry, and the
        // table check would then no longer report the line as missing.
        if (seen.count("calls") != 0 &&
            seen["calls"].find("fromString(\"" + std::string(scenario.identity) + "\")") == std::string::npos) {
            problems.push_back(std::string("the bound engine is not ") + scenario.identity + ": " + seen["calls"]);
        }
        break;
    case Outcome::loadingError:
        expectValue(problems, seen, "entry", "null");
        // 126 is ERROR_MOD_NOT_FOUND. It is expected even when an unloadable file lies beside the
        // module, because the code has to come from the later attempt by bare name.
        expectValue(problems, seen, "message", escapedValue("Error loading \"" + shownPath + "\" [error code = 126]\n"));
        break;
    case Outcome::bindingError:
        expectValue(problems, seen, "entry", "null");
        // 127 is ERROR_PROC_NOT_FOUND. The message names the bare file whether the library lay
        // beside the module or on PATH.
        expectValue(problems, seen, "message",
                    escapedValue("Error binding to \"runMethod\" in \"plotvane.dll\" [error code = 127]\n"));
        break;
    }
    report(scenario.name, problems);
    // Reported apart from the loading verdict, and also when that one failed.
    if (scenario.outcome == Outcome::bound) {
        report(std::string(scenario.name) + "/table_calls", tableCallProblems(seen, scenario.identity));
    }
}

}  // namespace

int runAllChecks(const char *layoutRoot) {
    std::string program = ownExecutablePath();
    std::string binariesDirectory = directoryOf(program);
    // The engine copies share one file name, so each is kept in its own subfolder beside the
    // program.
    Binaries binaries{program, binariesDirectory + kModuleFile,
                      binariesDirectory + "engine_beside\\" + kEngineFile,
                      binariesDirectory + "engine_on_path\\" + kEngineFile,
                      binariesDirectory + "no_entry\\" + kEngineFile};
    std::string root = layoutRoot;
    // Later paths are built by plain concatenation, so the root needs a final separator. The empty
    // test guards back().
    if (root.empty() || (root.back() != '\\' && root.back() != '/')) {
        root += '\\';
    }
    if (program.empty() || !makeDirectory(root)) {
        printf("FAIL layout: cannot use %s\n", root.c_str());
        return 1;
    }
    for (const Scenario &scenario : kScenarios) {
        runScenario(scenario, root, binaries);
    }
    printf("checks: %d passed, %d failed\n", passed, failed);
    fflush(stdout);
    return failed == 0 ? 0 : 1;
}
