// The Windows checks program. With a layout folder it runs every check;
// with --scenario it is the fresh process of one scenario.
#include <stdio.h>
#include <string.h>

#include "scenario_checks.h"
#include "scenario_probe.h"

int main(int argc, char **argv) {
    if (argc == 5 && strcmp(argv[1], "--scenario") == 0) {
        return runScenarioProbe(argv[2], argv[3], argv[4]);
    }
    if (argc == 2) {
        return runAllChecks(argv[1]);
    }
    fprintf(stderr, "usage: windows_checks LAYOUT-FOLDER\n");
    return 2;
}
