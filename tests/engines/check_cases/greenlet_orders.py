# Three calls at a time, each in a greenlet of its own that switches back to
# the scheduler from inside the reading of its numbers, so that the calls
# begin and end in every order; the engine gives every array back.
import itertools

from greenlet import getcurrent, greenlet


def paused_numbers():
    yield 1.0
    getcurrent().parent.switch()
    yield 2.0


def calls(callMethod):
    for order in sorted(set(itertools.permutations([0, 0, 1, 1, 2, 2]))):
        runners = [greenlet(lambda: callMethod("giveBackNumbers", paused_numbers())) for _ in range(3)]
        for index in order:
            runners[index].switch()
        assert all(runner.dead for runner in runners)
