"""The fuzzer's check of one input: an object drawn from the bytes goes to
every argument routine of every module given, and native values drawn after
it to every result routine; each outcome must be the model's."""

import atheris

import conversion_rules
import fuzz_objects
from routine_cases import read


class Mismatch(AssertionError):
    """A routine's outcome differs from the model's."""


def check_arguments(recipe, module):
    """Every argument routine on a fresh object of the recipe."""
    call = module.callMethod
    for routine, rule in conversion_rules.ARGUMENT_RULES.items():
        expected = rule(fuzz_objects.build(recipe, call))
        got = read(call, routine, fuzz_objects.build(recipe, call))
        if not conversion_rules.same_outcome(got, expected):
            raise Mismatch(f"{module.__name__} {routine} of {recipe!r}: got {got!r}, "
                           f"the model gives {expected!r}")


def check_results(fdp, module):
    """Every result routine on native values drawn from the rest of the bytes."""
    call = module.callMethod
    number = fuzz_objects.draw_float(fdp)
    bits = fdp.ConsumeIntInRange(0, 2**32 - 1)
    data = fdp.ConsumeBytes(fdp.ConsumeIntInRange(0, 16))
    numbers = [fuzz_objects.draw_float(fdp) for _ in range(fdp.ConsumeIntInRange(0, 6))]
    stable_abi = module.__name__ == "pyplotvane3x"
    cases = [
        (("make", "fromDouble", number), number),
        (("make", "fromInt", bits), conversion_rules.signed(bits)),
        (("make", "fromBool", bits), 1 if bits else 0),
        (("make", "fromBytes", data), data),
        (("makeProbe", "fromString", data), conversion_rules.from_string(data, stable_abi)),
        (("make", "fromDoubleArray", numbers), numbers),
    ]
    for args, expected in cases:
        got = call(*args)
        if args[0] == "makeProbe":  # (rc, object, is null, exception): its type
            got = got[:3] + (type(got[3]) if got[3] is not None else None,)
        if repr(got) != repr(expected) or type(got) is not type(expected):
            raise Mismatch(f"{module.__name__} {args!r}: got {got!r}, expected {expected!r}")


def check_input(data, modules):
    """Raises Mismatch when a routine of a module breaks its rules for data."""
    for module in modules:
        fdp = atheris.FuzzedDataProvider(data)
        recipe = fuzz_objects.draw(fdp)
        check_arguments(recipe, module)
        check_results(fdp, module)
