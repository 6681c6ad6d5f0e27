# Three calls at a time, each in a greenlet of its own that switches back to
# the scheduler from inside the conversion of its text, so that the calls
# begin and end in every order; the engine gives every text back.
import itertools

from greenlet import getcurrent, greenlet


class PausingText:
    def __str__(self):
        getcurrent().parent.switch()
        return "paused"


def calls(callMethod):
    for order in sorted(set(itertools.permutations([0, 0, 1, 1, 2, 2]))):
        runners = [greenlet(lambda: callMethod("giveBack", PausingText())) for _ in range(3)]
        for index in order:
            runners[index].switch()
        assert all(runner.dead for runner in runners)
