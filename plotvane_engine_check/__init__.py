"""The engine check: runs a file of callMethod calls against a chart engine
through a block-counting copy of each module, each in a fresh interpreter in
a child process, and reports per call whether the engine gave back every
string and array it received, whether it left an exception behind, and
whether anything crashed.

    python -m plotvane_engine_check path/to/plotvane.dll calls.py [--sanitize] [--timeout S]
"""
