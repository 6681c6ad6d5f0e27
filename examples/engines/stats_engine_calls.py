# Calls of the example engine for the engine check, one a line: each line is
# what goes between the parentheses of callMethod(...). Failures are checked
# as well as successes: every path must give back what it received.
"version"
"count", [1, 2, 3]
"sum", (x / 4 for x in range(10))
"isSorted", [1, 2, 2, 5]
"isSorted", None
"scaled", [1.5, -2, "3"], 2
"scaled", [1.5, -2], "not a number"
"packed", [1, "0xff", -1]
"joined", ["alpha", "", "gamma"], ", "
"joined", ["alpha", 2], ", "
"joined", ["alpha", "beta"], None
"joined", ["alpha", "beta"], 3
"label", 3.14159265, 3
"label", "a text"
"label", [1, 2]
"check", [1, 2, 3]
"check", [1, float("nan")]
"sum", [1, "x"]
"median", [1]
"sum"
