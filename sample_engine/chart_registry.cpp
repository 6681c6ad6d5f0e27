// The charts live in one map for the life of the process. It needs no lock:
// every call holds the interpreter lock (and, where interpreters have a lock
// each, the module's engine lock, which lets in one call at a time); another
// thread can take that lock, and another greenlet run, only inside a table
// routine, which may run Python code, and the map's operations call none, so
// no two calls interleave inside one of them.
#include "chart_registry.h"

#include <map>
#include <utility>

namespace {

struct Registry {
    std::map<int32_t, std::unique_ptr<Chart>> charts;
    int32_t lastId = 0;
};

// The one registry, made on first use.
Registry &registry() {
    static Registry instance;
    return instance;
}

}  // namespace

int32_t addChart(std::unique_ptr<Chart> chart) {
    Registry &charts = registry();
    if (charts.lastId == INT32_MAX) {
        return 0;
    }
    int32_t id = charts.lastId + 1;
    charts.charts.emplace(id, std::move(chart));
    charts.lastId = id;
    return id;
}

Chart *findChart(int32_t id) {
    Registry &charts = registry();
    auto found = charts.charts.find(id);
    return found != charts.charts.end() ? found->second.get() : nullptr;
}

bool removeChart(int32_t id) {
    return registry().charts.erase(id) == 1;
}
