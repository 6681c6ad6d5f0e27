"""Value series whose axes the sample engine's tests check, shared with the
script that draws them on each platform for comparison."""

# Each series' axis must have round, enclosing ticks.
TICK_CASES = [
    [0.3, 0.7], [98, 102], [-5, 1234], [1e-6, 3.3e-6], [1e12, 5.5e12], [-0.001, -0.0004],
    [7, 7], [0, 0], [1e15, 1e15 + 1], [-1e300, 1e300], [2.5e-300, 2.5e-300], [0.3, 0.6],
]

# Series whose ticks are given exactly: each end of the series lies on a round
# tick (or the series is padded to round ticks), reached only when the step
# and the division by it do not lose the last bit.
EXACT_TICKS = [
    ([0.3, 0.6], "0.3 0.4 0.5 0.6"),  # 0.3 / 0.1 is a hair below 3
    ([1e-6, 3.3e-6], "1e-06 1.5e-06 2e-06 2.5e-06 3e-06 3.5e-06"),
    ([2.5e-300, 2.5e-300], "-6e-291 -4e-291 -2e-291 0 2e-291 4e-291 6e-291"),
    ([-1e300, 1e300], "-1e+300 -5e+299 0 5e+299 1e+300"),
    ([0.1, 0.3], "0.1 0.15 0.2 0.25 0.3"),
]
