// Lays out every loading scenario under a folder, runs each in its own
// process and prints one PASS or FAIL line per check, then a summary.
#ifndef PLOTVANE_SCENARIO_CHECKS_H
#define PLOTVANE_SCENARIO_CHECKS_H

// Returns 0 when every check passed.
int runAllChecks(const char *layoutRoot);

#endif
