// One scenario in a fresh process: loads the module stand-in, runs its
// engine loader, calls the bound engine, and writes what it saw as
// "key=value" lines.
#ifndef PLOTVANE_SCENARIO_PROBE_H
#define PLOTVANE_SCENARIO_PROBE_H

// searchDirectory ("" for none) is put first on PATH before anything loads.
// Returns 0 once the result file is written, nonzero otherwise.
int runScenarioProbe(const char *moduleFile, const char *searchDirectory, const char *resultFile);

#endif
