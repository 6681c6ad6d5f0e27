"""Calls the stand-in test engine through both modules and prints what came back."""
import pyplotvane3x
import pyplotvane32

for module in (pyplotvane3x, pyplotvane32):
    print(module.id, module.major_ver, module.minor_ver)
    print("  engine:", module.callMethod("identity"))
    print("  read as doubles:", module.callMethod("read", "toDoubleArray", [1, 2.5, "3"]))
    try:
        module.callMethod("fail", "the engine refused")
    except TypeError as error:
        print("  engine failure raised TypeError:", error)
