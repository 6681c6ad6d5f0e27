"""The settings of the property tests: how many examples each draws. Where
the emulated architecture stages run the suite (PLOTVANE_EMULATED set), an
example costs a hundred times what it costs natively, and a share of the
examples is drawn; every native run draws them all."""

import os

from hypothesis import HealthCheck, settings

# The share drawn under emulation: one example in this many.
EMULATED_SHARE = 3


def property_settings(examples):
    """hypothesis's settings for a property test of examples examples (a
    share of them under emulation), without a deadline; the module fixtures
    hold no per-example state."""
    if os.environ.get("PLOTVANE_EMULATED"):
        examples = max(1, examples // EMULATED_SHARE)
    return settings(max_examples=examples, deadline=None,
                    suppress_health_check=[HealthCheck.function_scoped_fixture])
