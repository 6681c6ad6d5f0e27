"""The sample chart engine, driven through both modules: the SVG it draws,
its axis ticks, its text handling and the failures it reports."""
import importlib.util
import math
import shutil
import sys
import threading
import xml.etree.ElementTree as ET
from decimal import Decimal

import pytest

import build_support
from chart_cases import EXACT_TICKS, TICK_CASES
from pe_image import PEImage

SVG = "{http://www.w3.org/2000/svg}"
CHART = object()  # stands for the id of a fresh chart in a table of calls


@pytest.fixture(scope="module")
def charted(artifacts, tmp_path_factory):
    """Both modules with the sample engine beside them."""
    folder = build_support.lay_out(artifacts, tmp_path_factory.mktemp("charted"), engine=None)
    shutil.copy2(artifacts.sample_engine, folder / build_support.ENGINE_FILE)
    return folder


@pytest.fixture(scope="module", params=build_support.MODULE_NAMES)
def mod(request, charted):
    """Each deliverable loaded from the folder with the sample engine. It is
    loaded from its own file, and sys.modules is put back as it was (loading
    enters the module there), so the copy beside the stand-in engine that
    other tests import is left alone."""
    name = request.param
    spec = importlib.util.spec_from_file_location(name, charted / build_support.module_file_name(name))
    previous = sys.modules.get(name)
    try:
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
    finally:
        if previous is None:
            sys.modules.pop(name, None)
        else:
            sys.modules[name] = previous
    return module


@pytest.fixture
def call(mod):
    return mod.callMethod


@pytest.fixture
def chart(call):
    chart_id = call("createChart", 640, 400)
    yield chart_id
    call("freeChart", chart_id)


def render(call, chart_id):
    svg = call("render", chart_id)
    assert isinstance(svg, bytes)
    return ET.fromstring(svg)


def by_class(root, tag, name):
    return [e for e in root.iter(SVG + tag) if name in e.get("class", "").split()]


def series_groups(root, kind):
    return [g for g in by_class(root, "g", "series") if kind in g.get("class").split()]


def legend_names(root):
    return [t.text for g in by_class(root, "g", "legend") for t in g.iter(SVG + "text")]


def tick_values(root):
    return [Decimal(t.text) for t in by_class(root, "text", "tick-value")]


def test_engine_links_nothing_of_python(artifacts):
    engine = artifacts.sample_engine
    if build_support.WINDOWS:  # the DLL's own import and export tables
        image = PEImage.read(engine)
        assert not [dll for dll in image.imports() if dll.lower().startswith("python")]
        assert [(e.name, e.is_data) for e in image.exports()] == [("runMethod", False)]
        return
    if shutil.which("readelf") is None or shutil.which("nm") is None:
        pytest.skip("needs readelf and nm")
    needed = build_support.run_captured(["readelf", "-d", str(engine)], check=True).stdout
    undefined = build_support.run_captured(["nm", "-D", "--undefined-only", str(engine)], check=True).stdout.split()
    exported = build_support.run_captured(["nm", "-D", "--defined-only", str(engine)], check=True).stdout
    assert "libpython" not in needed
    assert not [name for name in undefined if name.startswith(("Py", "_Py"))]
    assert " T runMethod\n" in exported


def test_version(call):
    assert call("version").startswith("plotvane sample engine ")


def test_chart_holds_title_labels_series_and_legend(call, chart):
    call("setTitle", chart, "Sales <2026> & \"more\" 'here'")
    call("setLabels", chart, ("Jan", "Feb", "Mar", "Apr"))
    call("addBars", chart, "North", [3, 5, 2, 8], "0xdc3912")
    call("addBars", chart, "South", (v for v in (1, -2, 4, 6)), 0x109618)
    call("addLine", chart, "Target", [4, 4.5, 5, 5.5], " 0x3366CC")
    svg = call("render", chart)
    root = ET.fromstring(svg)

    assert root.tag == SVG + "svg" and (root.get("width"), root.get("height")) == ("640", "400")
    assert b"Sales &lt;2026&gt; &amp; &quot;more&quot; &apos;here&apos;" in svg
    assert [t.text for t in by_class(root, "text", "title")] == ["Sales <2026> & \"more\" 'here'"]
    assert [t.text for t in by_class(root, "text", "label")] == ["Jan", "Feb", "Mar", "Apr"]
    bars = series_groups(root, "bars")
    assert [g.find(SVG + "title").text for g in bars] == ["North", "South"]
    assert [g.get("fill") for g in bars] == ["#dc3912", "#109618"]
    assert [len(g.findall(SVG + "rect")) for g in bars] == [4, 4]
    (line,) = series_groups(root, "line")
    assert line.get("stroke") == "#3366cc"
    assert line.find(SVG + "path").get("d").count("L") == 3
    assert len(line.findall(SVG + "circle")) == 4
    assert legend_names(root) == ["North", "South", "Target"]


def test_bars_rise_and_fall_from_zero(call, chart):
    call("addBars", chart, "b", [4, -2])
    root = render(call, chart)
    up, down = series_groups(root, "bars")[0].findall(SVG + "rect")
    assert float(up.get("y")) + float(up.get("height")) == pytest.approx(float(down.get("y")))
    assert float(up.get("height")) == pytest.approx(2 * float(down.get("height")))
    assert Decimal(0) in tick_values(root)


def test_palette_colours_series_without_their_own(call, chart):
    call("setPalette", chart, ["0x111111", 0x222222])
    for name in ("a", "b", "c"):
        call("addLine", chart, name, [1, 2])
    call("addLine", chart, "own", [1, 2], 0x333333)
    root = render(call, chart)
    assert [g.get("stroke") for g in series_groups(root, "line")] == ["#111111", "#222222", "#111111",
                                                                       "#333333"]


@pytest.mark.parametrize("values", TICK_CASES)
def test_ticks_are_round_and_enclose_the_values(call, chart, values):
    call("addLine", chart, "s", values)
    ticks = tick_values(render(call, chart))
    assert 2 <= len(ticks) <= 12
    steps = {b - a for a, b in zip(ticks, ticks[1:])}
    assert len(steps) == 1
    (step,) = steps
    mantissa = step.scaleb(-step.adjusted())
    assert mantissa in (1, 2, 5)
    assert all(tick % step == 0 for tick in ticks)
    slack = float(step) * 1e-9
    assert float(ticks[0]) <= min(values) + slack and max(values) - slack <= float(ticks[-1])


@pytest.mark.parametrize("values, ticks", EXACT_TICKS)
def test_ticks_are_exactly_the_round_ones(call, chart, values, ticks):
    call("addLine", chart, "s", values)
    root = render(call, chart)
    assert " ".join(t.text for t in by_class(root, "text", "tick-value")) == ticks


@pytest.mark.parametrize("values, markers, moves", [
    ([], 0, 0),
    ([5], 1, 1),
    ([math.nan, 1, math.inf, 2, -math.inf], 2, 2),
    ([1, 2, math.nan, 3], 3, 2),
    (None, 0, 0),
])
def test_empty_single_point_and_non_finite_line_series(call, chart, values, markers, moves):
    call("addLine", chart, "s", values)
    root = render(call, chart)
    (line,) = series_groups(root, "line")
    assert len(line.findall(SVG + "circle")) == markers
    paths = line.findall(SVG + "path")
    assert sum(p.get("d").count("M") for p in paths) == moves
    assert legend_names(root) == ["s"]


@pytest.mark.parametrize("values, bars", [([], 0), ([3], 1), ([math.nan, 2, math.inf], 1)])
def test_empty_single_and_non_finite_bar_series(call, chart, values, bars):
    call("addBars", chart, "b", values)
    (group,) = series_groups(render(call, chart), "bars")
    assert len(group.findall(SVG + "rect")) == bars


@pytest.mark.parametrize("text, shown", [
    ("<&>\"'", "<&>\"'"),
    ("\u00e9t\u00e9 \U0001F600", "\u00e9t\u00e9 \U0001F600"),
    (b"caf\xe9 \xed\xa0\x80!", "caf\ufffd \ufffd\ufffd\ufffd!"),
    ("bell\x07 tab\t", "bell\ufffd tab\t"),
])
def test_every_text_arrives_escaped_and_well_formed(call, chart, text, shown):
    call("setTitle", chart, text)
    call("setLabels", chart, [text])
    call("addLine", chart, text, [1])
    root = render(call, chart)
    assert [t.text for t in by_class(root, "text", "title")] == [shown]
    assert [t.text for t in by_class(root, "text", "label")] == [shown]
    assert series_groups(root, "line")[0].find(SVG + "title").text == shown


@pytest.mark.parametrize("width, height", [(64, 64), (16384, 64), (64, 16384)])
def test_crowded_charts_of_every_size_render(call, width, height):
    chart_id = call("createChart", width, height)
    try:
        call("setTitle", chart_id, "t" * 500)
        call("setLabels", chart_id, ["label %d" % i for i in range(300)])
        for i in range(12):
            call("addLine" if i % 2 else "addBars", chart_id, "series name " * 20, range(i * 30))
        root = render(call, chart_id)
    finally:
        call("freeChart", chart_id)
    assert len(series_groups(root, "series")) == 12
    assert all(len(name) <= 40 and name.endswith("\u2026") for name in legend_names(root))
    assert 1 <= len(by_class(root, "text", "label")) <= 300


MISUSES = [
    ((), "no method name: the first argument names the method"),
    ((7,), "argument 1 (method name) is not text"),
    (("draw",), 'unknown method "draw"'),
    (("render",), "render: expected 2 arguments (method name, chart id), got 1"),
    (("version", 1), "version: expected 1 argument (method name), got 2"),
    (("addLine", CHART, "s"),
     "addLine: expected 4 or 5 arguments (method name, chart id, series name, values[, colour]), got 3"),
    (("render", "one"), "render: argument 2 (chart id) is not an integer"),
    (("setTitle", 987654, "t"), "setTitle: argument 2 (chart id): no chart has the id 987654"),
    (("freeChart", 987654), "freeChart: argument 2 (chart id): no chart has the id 987654"),
    (("createChart", 10, 400), "createChart: argument 2 (width) must be from 64 to 16384, got 10"),
    (("createChart", 640, None), "createChart: argument 3 (height) is not an integer"),
    (("setTitle", CHART, 5), "setTitle: argument 3 (title) is not text"),
    (("setLabels", CHART, ["a", 1]), "setLabels: argument 3 (labels) is not a sequence of texts"),
    (("setLabels", CHART, 3), "setLabels: argument 3 (labels) is not a sequence of texts"),
    (("addLine", CHART, 1, [1]), "addLine: argument 3 (series name) is not text"),
    (("addLine", CHART, "s", [1, "x"]), "addLine: argument 4 (values) is not a sequence of numbers"),
    (("addBars", CHART, "s", [1, 2e300]),
     "addBars: argument 4 (values): item 1 is 2e+300, outside -1e300 to 1e300"),
    (("addLine", CHART, "s", [1], "blue"),
     'addLine: argument 5 (colour) is not a colour (an integer or a text such as "0x3366cc")'),
    (("addBars", CHART, "s", [1], 0x1000000),
     "addBars: argument 5 (colour) must be from 0x000000 to 0xffffff, got 0x1000000"),
    (("setPalette", CHART, [0x123456, -1]),
     "setPalette: argument 3 (colours): item 1 must be from 0x000000 to 0xffffff, got 0xffffffff"),
    (("setPalette", CHART, [1, None]), "setPalette: argument 3 (colours) is not a sequence of colours"),
]


@pytest.mark.parametrize("arguments, message", MISUSES)
def test_misuse_raises_type_error_and_changes_nothing(call, chart, arguments, message):
    arguments = tuple(chart if a is CHART else a for a in arguments)
    with pytest.raises(TypeError) as raised:
        call(*arguments)
    assert str(raised.value) == message
    root = render(call, chart)
    assert not by_class(root, "text", "title") and not by_class(root, "text", "label")
    assert not series_groups(root, "series")


def test_freed_chart_is_gone_and_ids_are_not_reused(call):
    first = call("createChart", 100, 100)
    call("freeChart", first)
    with pytest.raises(TypeError, match=f"render: argument 2 \\(chart id\\): no chart has the id {first}$"):
        call("render", first)
    second = call("createChart", 100, 100)
    call("freeChart", second)
    assert second > first


# A reading runs Python code, which can free the very chart the call is for:
# itself through callMethod, or through another thread while the reading lets
# the interpreter lock go. The call must then find no chart, not a freed one.


class Hooked:
    """Marks the argument, or item, whose reading frees the chart first."""

    def __init__(self, value):
        self.value = value


class FreesFirst:
    """Converts as value (a number, a text or an iterable), after running
    free_chart() on its first conversion."""

    def __init__(self, value, free_chart):
        self.value, self.free_chart = value, free_chart

    def run_once(self):
        free_chart, self.free_chart = self.free_chart, lambda: None
        free_chart()

    def __float__(self):
        self.run_once()
        return float(self.value)

    def __index__(self):
        self.run_once()
        return int(self.value)

    def encode(self, encoding):
        self.run_once()
        return str(self.value).encode(encoding)

    def __iter__(self):
        self.run_once()
        return iter(self.value)


# (method, arguments after the name), every argument read after the chart id
# in every way it can run Python code.
FREEING_READS = [
    ("setTitle", (CHART, Hooked("title"))),
    ("setLabels", (CHART, ["a", Hooked("b")])),
    ("setLabels", (CHART, Hooked(["a", "b"]))),
    ("setPalette", (CHART, [0x111111, Hooked(0x222222)])),
    ("setPalette", (CHART, Hooked([0x111111]))),
    *[(method, arguments) for method in ("addLine", "addBars") for arguments in [
        (CHART, Hooked("name"), [1.0]),
        (CHART, "name", [1.0, Hooked(2.0)]),
        (CHART, "name", Hooked([1.0, 2.0])),
        (CHART, "name", [1.0], Hooked(0x3366CC)),
        (CHART, "name", [1.0], Hooked("0x3366cc")),
    ]],
    ("render", (Hooked(CHART),)),
]


def freeing_itself(call, chart_id):
    return lambda: call("freeChart", chart_id)


def freeing_from_another_thread(call, chart_id):
    """Frees the chart on another thread; joining it lets the lock go."""

    def free():
        worker = threading.Thread(target=call, args=("freeChart", chart_id))
        worker.start()
        worker.join()

    return free


def with_hooks(value, chart_id, free_chart):
    """value with CHART as chart_id and each Hooked value made a FreesFirst."""
    if value is CHART:
        return chart_id
    if isinstance(value, Hooked):
        return FreesFirst(with_hooks(value.value, chart_id, free_chart), free_chart)
    if isinstance(value, (list, tuple)):
        return type(value)(with_hooks(item, chart_id, free_chart) for item in value)
    return value


@pytest.mark.parametrize("freeing", [freeing_itself, freeing_from_another_thread],
                         ids=["re-entrant", "threaded"])
@pytest.mark.parametrize("method, arguments", FREEING_READS,
                         ids=[f"{method}-{n}" for n, (method, _) in enumerate(FREEING_READS)])
def test_a_chart_freed_by_a_reading_is_an_unknown_chart(call, freeing, method, arguments):
    chart_id = call("createChart", 640, 400)
    hooked = with_hooks(arguments, chart_id, freeing(call, chart_id))
    with pytest.raises(TypeError) as raised:
        call(method, *hooked)
    assert str(raised.value) == f"{method}: argument 2 (chart id): no chart has the id {chart_id}"
    with pytest.raises(TypeError, match="no chart has the id"):
        call("freeChart", chart_id)  # freed once, by the reading
