// An example chart engine in C++17, beside the C one: a few methods on a
// series of numbers. What the table hands out is held by RAII holders that
// give it back on every path; no exception leaves runMethod, and every
// failure is a text in the message buffer.
//
//   "version"                      -> text
//   "mean", values                 -> number (values: a sequence of numbers)
//   "range", values                -> [lowest, highest]
//   "describe", name, values       -> text such as "rain: 3 values from 1 to 5"
//
// Built as plotvane.dll: see CMakeLists.txt.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include <plotvane/engine_contract.h>

namespace {

// A failure of a method: its text becomes the engine's TypeError.
struct MethodFailure {
    std::string text;
};

// A text read with toString, given back when the holder goes.
class HeldString {
public:
    explicit HeldString(const ConversionTable &table) : table_(table) {}
    HeldString(const HeldString &) = delete;
    HeldString &operator=(const HeldString &) = delete;
    ~HeldString() {
        if (text_ != nullptr) {
            table_.freeString(text_);
        }
    }
    char **slot() { return &text_; }
    std::string text() const { return text_; }

private:
    const ConversionTable &table_;
    char *text_ = nullptr;
};

// An array of numbers read with toDoubleArray, given back when the holder goes.
class HeldDoubles {
public:
    explicit HeldDoubles(const ConversionTable &table) : table_(table) {}
    HeldDoubles(const HeldDoubles &) = delete;
    HeldDoubles &operator=(const HeldDoubles &) = delete;
    ~HeldDoubles() {
        if (values_ != nullptr) {
            table_.freeDoubleArray(values_);
        }
    }
    double **slot() { return &values_; }
    int32_t *countSlot() { return &count_; }
    std::vector<double> values() const { return std::vector<double>(values_, values_ + count_); }

private:
    const ConversionTable &table_;
    double *values_ = nullptr;
    int32_t count_ = 0;
};

// One call: the table, the arguments and where the result goes.
struct Call {
    const ConversionTable &table;
    int32_t count;
    ObjectHandle *arguments;
    ObjectHandle *result;
};

void expectArguments(const Call &call, int32_t wanted, const char *usage) {
    if (call.count != wanted) {
        throw MethodFailure{std::string(usage) + ": expected " + std::to_string(wanted) + " arguments, got " +
                            std::to_string(call.count)};
    }
}

std::vector<double> readValues(const Call &call, int32_t position, const char *method) {
    HeldDoubles held(call.table);
    if (!call.table.toDoubleArray(call.arguments[position - 1], held.slot(), held.countSlot())) {
        throw MethodFailure{std::string(method) + ": argument " + std::to_string(position) +
                            " (values) is not a sequence of numbers"};
    }
    return held.values();
}

std::string readText(const Call &call, int32_t position, const char *method) {
    HeldString held(call.table);
    if (!call.table.toString(call.arguments[position - 1], held.slot())) {
        throw MethodFailure{std::string(method) + ": argument " + std::to_string(position) + " is not text"};
    }
    return held.text();
}

void nonEmpty(const std::vector<double> &values, const char *method) {
    if (values.empty()) {
        throw MethodFailure{std::string(method) + ": no values"};
    }
}

void version(const Call &call) {
    expectArguments(call, 1, "version");
    call.table.fromString("series example engine 1.0", call.result);
}

void mean(const Call &call) {
    expectArguments(call, 2, "mean");
    std::vector<double> values = readValues(call, 2, "mean");
    nonEmpty(values, "mean");
    call.table.fromDouble(std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size()),
                          call.result);
}

void range(const Call &call) {
    expectArguments(call, 2, "range");
    std::vector<double> values = readValues(call, 2, "range");
    nonEmpty(values, "range");
    auto extremes = std::minmax_element(values.begin(), values.end());
    const double pair[2] = {*extremes.first, *extremes.second};
    call.table.fromDoubleArray(pair, 2, call.result);
}

void describe(const Call &call) {
    expectArguments(call, 3, "describe");
    std::string name = readText(call, 2, "describe");
    std::vector<double> values = readValues(call, 3, "describe");
    nonEmpty(values, "describe");
    auto extremes = std::minmax_element(values.begin(), values.end());
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "%zu values from %g to %g", values.size(), *extremes.first,
                  *extremes.second);
    call.table.fromString((name + ": " + numbers).c_str(), call.result);
}

using Method = void (*)(const Call &);

const std::map<std::string, Method> &methods() {
    static const std::map<std::string, Method> table = {
        {"version", version}, {"mean", mean}, {"range", range}, {"describe", describe}};
    return table;
}

void dispatch(const Call &call) {
    if (call.count < 1) {
        throw MethodFailure{"no method name: the first argument names the method"};
    }
    std::string name = readText(call, 1, "the method name");
    auto found = methods().find(name);
    if (found == methods().end()) {
        throw MethodFailure{"unknown method \"" + name + "\""};
    }
    found->second(call);
}

int32_t failWith(char *message, const char *text) noexcept {
    std::snprintf(message, kMessageBufferSize, "%s", text);
    return 0;
}

}  // namespace

// Every exception ends here, as a failure with its text: none may cross
// into the module.
PLOTVANE_ENGINE_EXPORT int32_t PLOTVANE_CDECL runMethod(const ConversionTable *table, int32_t count,
                                                        ObjectHandle *arguments, ObjectHandle *result,
                                                        char *message) PLOTVANE_NOEXCEPT {
    try {
        dispatch(Call{*table, count, arguments, result});
        return 1;
    } catch (const MethodFailure &failure) {
        return failWith(message, failure.text.c_str());
    } catch (const std::exception &error) {
        return failWith(message, error.what());
    } catch (...) {
        return failWith(message, "the engine failed");
    }
}
