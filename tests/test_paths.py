"""Path splitting and composing, called directly through a probe library."""

import ctypes

import pytest

pytestmark = pytest.mark.architecture


@pytest.fixture(scope="module")
def probe(artifacts):
    library = ctypes.CDLL(str(artifacts.path_probe))
    library.probePathCapacity.restype = ctypes.c_size_t
    library.probeSplit.argtypes = [ctypes.c_char_p] + [ctypes.c_char_p] * 4
    library.probeCompose.argtypes = [ctypes.c_char_p] * 5 + [ctypes.c_size_t]
    return library


def split(probe, path):
    capacity = probe.probePathCapacity()
    parts = [ctypes.create_string_buffer(capacity) for _ in range(4)]
    ok = probe.probeSplit(path.encode(), *parts)
    return ok, tuple(part.value.decode() for part in parts)


def compose(probe, drive, directory, name, extension, capacity=None):
    capacity = capacity or probe.probePathCapacity()
    out = ctypes.create_string_buffer(capacity)
    ok = probe.probeCompose(drive.encode(), directory.encode(), name.encode(), extension.encode(),
                            out, capacity)
    return ok, out.value.decode()


@pytest.mark.parametrize(
    "path, parts",
    [
        ("D:\\apps\\lib\\pyplotvane3x.pyd", ("D:", "\\apps\\lib\\", "pyplotvane3x", ".pyd")),
        ("/usr/lib/x/pyplotvane3x.abi3.so", ("", "/usr/lib/x/", "pyplotvane3x.abi3", ".so")),
        ("C:/mixed\\seps/name", ("C:", "/mixed\\seps/", "name", "")),
        ("relative.so", ("", "", "relative", ".so")),
        ("/dir.with.dots/file", ("", "/dir.with.dots/", "file", "")),
        ("/dir/.hidden", ("", "/dir/", "", ".hidden")),
        ("C:", ("C:", "", "", "")),
        ("", ("", "", "", "")),
    ],
)
def test_split(probe, path, parts):
    assert split(probe, path) == (1, parts)


@pytest.mark.parametrize(
    "parts, path",
    [
        (("D:", "\\apps\\lib\\", "plotvane", "dll"), "D:\\apps\\lib\\plotvane.dll"),
        (("D", "\\apps\\lib", "plotvane", "dll"), "D:\\apps\\lib\\plotvane.dll"),
        (("", "/usr/lib/x/", "plotvane", "dll"), "/usr/lib/x/plotvane.dll"),
        (("", "/usr/lib/x", "plotvane", "dll"), "/usr/lib/x\\plotvane.dll"),
        (("", "", "plotvane", "dll"), "plotvane.dll"),
        (("", "", "plotvane", ".dll"), "plotvane.dll"),
        (("", "", "plotvane", ""), "plotvane"),
    ],
)
def test_compose(probe, parts, path):
    assert compose(probe, *parts) == (1, path)


@pytest.mark.parametrize(
    "capacity, expected",
    [
        (len("/a/plotvane.dll") + 1, (1, "/a/plotvane.dll")),  # exactly fits with its NUL
        (len("/a/plotvane.dll"), (0, "")),  # one byte short: refused, never truncated
        (1, (0, "")),
    ],
)
def test_compose_is_bounded(probe, capacity, expected):
    assert compose(probe, "", "/a/", "plotvane", "dll", capacity) == expected


def test_split_then_compose_round_trip_at_the_path_limit(probe):
    capacity = probe.probePathCapacity()
    directory = "/" + "d" * (capacity - 14) + "/"  # leaves room for 11 more characters
    path = directory + "module.so"
    assert len(path) < capacity
    ok, parts = split(probe, path)
    assert ok == 1 and parts[1] == directory
    assert compose(probe, parts[0], parts[1], "plotvane", "dll") == (0, "")  # one byte too long
    assert compose(probe, parts[0], parts[1], "plotvane", "dl") == (1, directory + "plotvane.dl")
