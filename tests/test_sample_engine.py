"""The sample chart engine, driven through both modules: the SVG it draws,
its axis ticks, its text handling and the failures it reports."""
import colorsys
import math
import re
import shutil
import threading
import xml.etree.ElementTree as ET
from decimal import Decimal

import pytest

import build_support
from chart_cases import DRAWN_CHARTS, EXACT_TICKS, TICK_CASES, drawn_chart
from pe_image import PEImage

pytestmark = pytest.mark.architecture

SVG = "{http://www.w3.org/2000/svg}"
CHART = object()  # stands for the id of a fresh chart in a table of calls


@pytest.fixture(scope="module")
def charted(artifacts, tmp_path_factory):
    """Both modules with the sample engine beside them."""
    return build_support.lay_out_with_sample_engine(artifacts, tmp_path_factory.mktemp("charted"))


@pytest.fixture(scope="module", params=build_support.MODULE_NAMES)
def mod(request, charted):
    """Each deliverable loaded from the folder with the sample engine, so the
    copy beside the stand-in engine that other tests import is left alone."""
    return build_support.load_module_from(charted, request.param)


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


SI_PREFIXES = {"f": -15, "p": -12, "n": -9, "\u00b5": -6, "m": -3, "k": 3, "M": 6, "G": 9, "T": 12}
SUPERSCRIPTS = str.maketrans("\u2070\u00b9\u00b2\u00b3\u2074\u2075\u2076\u2077\u2078\u2079\u207b",
                             "0123456789-")
# Estimated advance of a character at 12 pixels (a digit's is about 7.6).
CHARACTER = 7.6


def tick_texts(root):
    return [t.text for t in by_class(root, "text", "tick-value")]


def tick_multiplier(root):
    """The power of ten the axis writes above its ticks, or 0."""
    found = by_class(root, "text", "tick-multiplier")
    if not found:
        return 0
    (text,) = [t.text for t in found]
    assert text.startswith("\u00d710")
    return int(text[3:].translate(SUPERSCRIPTS))


def tick_values(root):
    """The tick values as drawn: SI suffixes and the axis's power of ten applied."""
    power = tick_multiplier(root)
    values = []
    for text in tick_texts(root):
        exponent = SI_PREFIXES.get(text[-1:], 0)
        number = text[:-1] if exponent else text
        values.append(Decimal(number).scaleb(exponent + power))
    return values


def decimals(text):
    """The digits after the point of a tick text."""
    match = re.fullmatch(r"-?\d+(?:\.(\d+))?\D?", text)
    assert match, text
    return len(match.group(1) or "")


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
    strokes = [g.get("stroke") for g in series_groups(root, "line")]
    assert strokes[:2] + strokes[3:] == ["#111111", "#222222", "#333333"]
    assert strokes[2] not in strokes[:2] + strokes[3:]  # a shade of the first
    (red, green, blue) = rgb(strokes[2])
    assert red == green == blue and red > 0x11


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
    multiplier = [t.text for t in by_class(root, "text", "tick-multiplier")]
    assert " ".join(tick_texts(root) + multiplier) == ticks


def rgb(colour):
    return tuple(int(colour[i:i + 2], 16) for i in (1, 3, 5))


def plot_box(root):
    """left, top, right, bottom of the plot area, from the two axis lines."""
    vertical, horizontal = by_class(root, "g", "axes")[0].findall(SVG + "line")
    return (float(vertical.get("x1")), float(vertical.get("y1")), float(horizontal.get("x2")),
            float(horizontal.get("y1")))


@pytest.mark.parametrize("values, texts, power", [
    ([1e12, 3.5e12, 2e12], ["1.0T", "1.5T", "2.0T", "2.5T", "3.0T", "3.5T"], 0),
    ([2e-5, 8e-5], ["20\u00b5", "40\u00b5", "60\u00b5", "80\u00b5"], 0),
    ([-0.001, -0.0004], ["-1.0m", "-0.8m", "-0.6m", "-0.4m"], 0),
    ([12000, 48000], ["10k", "20k", "30k", "40k", "50k"], 0),
    ([-5, 1234], ["-500", "0", "500", "1000", "1500"], 0),
    ([-1e300, 1e300], ["-1.0", "-0.5", "0.0", "0.5", "1.0"], 300),
])
def test_large_and_small_ticks_are_written_compactly(call, chart, values, texts, power):
    call("addLine", chart, "s", values)
    root = render(call, chart)
    assert tick_texts(root) == texts and tick_multiplier(root) == power


@pytest.mark.parametrize("values", TICK_CASES + [[1e12, 3.5e12, 2e12], [3e-14, 9e-14], [-2e17, 1e17]])
def test_tick_texts_share_their_decimals_and_fit_their_band(call, chart, values):
    call("addLine", chart, "s", values)
    root = render(call, chart)
    texts = tick_texts(root)
    assert len({decimals(text) for text in texts if text != "0"}) == 1
    for element in by_class(root, "text", "tick-value"):
        assert float(element.get("x")) - CHARACTER * len(element.text) >= 0, element.text
    ticks = tick_values(root)
    assert len(set(ticks)) == len(ticks)


WEEKDAYS = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"]
SITES = ["Northern Distribution Centre", "Harbour Road Warehouse", "Airport Logistics Park",
         "City Centre Store"]


def drawn_labels(root):
    """(text, x, slanted) of each category label drawn."""
    (axis,) = by_class(root, "g", "category-axis")
    slanted = "slanted" in axis.get("class").split()
    return [(t.text, float(t.get("x")), slanted) for t in by_class(axis, "text", "label")]


@pytest.mark.parametrize("width, labels", [
    (640, WEEKDAYS),
    (400, WEEKDAYS),
    (640, SITES),
    (640, ["label %d" % i for i in range(300)]),
    (640, [str(i) for i in range(1, 61)]),
    (64, ["a long category name"] * 9),
    (640, ["Jan 2026", "Feb", "Mar", "A label far longer than every other one", "May"]),
    (16384, ["label %d" % i for i in range(300)]),
])
def test_category_labels_are_all_drawn_or_thinned_with_a_note(call, width, labels):
    chart_id = call("createChart", width, 400)
    try:
        call("setLabels", chart_id, labels)
        call("addBars", chart_id, "s", range(len(labels)))
        root = render(call, chart_id)
    finally:
        call("freeChart", chart_id)
    drawn = drawn_labels(root)
    notes = [t.text for t in by_class(root, "text", "label-note")]
    left, _, right, _ = plot_box(root)
    slot = (right - left) / len(labels)
    shown = [round((x - left) / slot - 0.5) for _, x, _ in drawn]  # the index of each drawn label
    for (text, _, _), i in zip(drawn, shown):
        assert text == labels[i] or (text.endswith("\u2026") and labels[i].startswith(text[:-1])), text
    if len(shown) < len(labels):
        (note,) = notes
        stride = int(re.fullmatch(r"every (\d+)(?:st|nd|rd|th) of (\d+) labels shown", note).group(1))
        assert note.endswith(f" of {len(labels)} labels shown")
        assert shown[0] == 0
        if shown == [0]:  # no room for a second label
            assert stride >= len(labels) - 1
        else:
            assert shown[-1] == len(labels) - 1
            assert all(b - a == stride for a, b in zip(shown[:-2], shown[1:-1]))
            assert stride <= shown[-1] - shown[-2] < 2 * stride or len(shown) == 2
    else:
        assert not notes and shown == list(range(len(labels)))
    for (text, x, slanted), (_, next_x, _) in zip(drawn, drawn[1:]):
        room = CHARACTER if slanted else CHARACTER * (len(text) + 1) / 2
        assert next_x - x >= room * 0.9, (text, x, next_x)
    if drawn[0][2]:  # slanted labels end under their slot and must not leave the drawing
        reach = max(len(text) * 7 * 0.7072 for text, _, _ in drawn)
        assert all(x - len(text) * 7 * 0.7071 >= 0 for text, x, _ in drawn)
        assert plot_box(root)[3] + reach <= 400


@pytest.mark.parametrize("width", [64, 300, 640, 16384])
def test_a_long_title_is_shortened_to_the_width(call, width):
    title = "Quarterly revenue by region and product line, " * 8
    chart_id = call("createChart", width, 400)
    try:
        call("setTitle", chart_id, title)
        (shown,) = [t.text for t in by_class(render(call, chart_id), "text", "title")]
    finally:
        call("freeChart", chart_id)
    assert len(shown) * 10 <= width - 32 or len(shown) == 1
    if len(shown) < len(title):
        assert shown.endswith("\u2026") and title.startswith(shown[:-1])


DEFAULT_PALETTE = ["#3366cc", "#dc3912", "#ff9900", "#109618", "#990099", "#0099c6", "#dd4477", "#66aa00"]


@pytest.mark.parametrize("palette, colours, expected", [
    (None, [0x3366CC, None], ["#3366cc", "#dc3912"]),
    (None, [None, 0x3366CC], ["#dc3912", "#3366cc"]),
    (None, [0xDC3912, None, None], ["#dc3912", "#3366cc", "#ff9900"]),
    ([0x111111, 0x222222], [0x222222, None, 0x111111, 0x333333], ["#222222", None, "#111111", "#333333"]),
    (None, [None] * 8, DEFAULT_PALETTE),
])
def test_default_colours_skip_those_in_use(call, chart, palette, colours, expected):
    if palette is not None:
        call("setPalette", chart, palette)
    for n, colour in enumerate(colours):
        call("addLine", chart, f"s{n}", [1, 2], *([] if colour is None else [colour]))
    strokes = [g.get("stroke") for g in series_groups(render(call, chart), "line")]
    assert len(set(strokes)) == len(strokes)
    assert [s if e is not None else None for s, e in zip(strokes, expected)] == expected


@pytest.mark.parametrize("palette", [None, [0x3366CC, 0xDC3912]])
def test_colours_past_the_palette_are_its_shades(call, chart, palette):
    if palette is not None:
        call("setPalette", chart, palette)
    base = DEFAULT_PALETTE if palette is None else ["#%06x" % c for c in palette]
    for n in range(len(base) * 3):
        call("addLine", chart, f"s{n}", [1, 2])
    strokes = [g.get("stroke") for g in series_groups(render(call, chart), "line")]
    assert strokes[:len(base)] == base and len(set(strokes)) == len(strokes)
    for n, stroke in enumerate(strokes[len(base):]):
        hue, lightness, _ = colorsys.rgb_to_hls(*(c / 255 for c in rgb(stroke)))
        base_hue, base_lightness, _ = colorsys.rgb_to_hls(*(c / 255 for c in rgb(base[n % len(base)])))
        assert hue == pytest.approx(base_hue, abs=0.02) and lightness != pytest.approx(base_lightness)


def path_points(line):
    """(x, y) of every point of the line's path, and the number of moves."""
    d = line.find(SVG + "path").get("d")
    numbers = [float(n) for n in re.findall(r"-?\d+\.\d+", d)]
    return list(zip(numbers[::2], numbers[1::2])), d.count("M")


def value_y(root):
    """The drawing's mapping of a value to its y coordinate, from two ticks."""
    ys = [float(t.get("y")) for t in by_class(root, "text", "tick-value")]
    values = [float(v) for v in tick_values(root)]
    (v0, y0), (v1, y1) = (values[0], ys[0]), (values[-1], ys[-1])
    return lambda value: y0 + (value - v0) * (y1 - y0) / (v1 - v0)


@pytest.mark.parametrize("count, markers", [(7, 7), (40, 40), (200, 0), (10000, 0)])
def test_markers_only_where_points_are_apart(call, chart, count, markers):
    call("addLine", chart, "s", [i % 5 for i in range(count)])
    (line,) = series_groups(render(call, chart), "line")
    assert len(line.findall(SVG + "circle")) == markers
    if count <= 200:  # not reduced: one path point per value
        assert len(path_points(line)[0]) == count


def alternating(count):
    return [i % 2 for i in range(count)]


def spike_and_dip(count):
    values = [0.0] * count
    values[count // 3], values[2 * count // 3 + 1] = 5.0, -5.0
    return values


def with_gap(count):
    return [math.nan if count // 2 <= i < count // 2 + 500 else math.sin(i / 1000) for i in range(count)]


@pytest.mark.parametrize("values, moves", [
    (alternating(100000), 1),
    (spike_and_dip(1000003), 1),
    (with_gap(200000), 2),
])
def test_dense_lines_keep_each_pixel_columns_extremes(call, chart, values, moves):
    call("addLine", chart, "s", values)
    root = render(call, chart)
    (line,) = series_groups(root, "line")
    points, drawn_moves = path_points(line)
    left, _, right, _ = plot_box(root)
    columns = {}
    for x, y in points:
        columns.setdefault(math.floor(round(x - left, 2)), []).append(y)
    assert drawn_moves == moves
    assert len(points) <= 4 * (right - left + 1) + 4 * moves
    to_y = value_y(root)
    finite = [v for v in values if not math.isnan(v)]
    assert min(y for _, y in points) == pytest.approx(to_y(max(finite)), abs=0.01)
    assert max(y for _, y in points) == pytest.approx(to_y(min(finite)), abs=0.01)
    if values[:4] == [0, 1, 0, 1]:  # every column reaches both values
        assert all(max(ys) - min(ys) == pytest.approx(to_y(0) - to_y(1), abs=0.01) for ys in columns.values())


@pytest.mark.parametrize("steps, message", [
    ([("setLabels", ["a", "b", "c"]), ("addLine", "s", [1, 2, 3, 4, 5, 6])],
     "addLine: argument 4 (values): 6 values for 3 labels; give one value per label (NaN leaves a gap)"),
    ([("setLabels", ["a", "b", "c"]), ("addBars", "s", [1, 2])],
     "addBars: argument 4 (values): 2 values for 3 labels; give one value per label (NaN leaves a gap)"),
    ([("addLine", "s", [1, 2, 3]), ("addBars", "t", [1, 2, 3, 4, 5, 6]), ("setLabels", ["a", "b", "c"])],
     "setLabels: argument 3 (labels): 3 labels, but series 1 has 6 values; give one label per value"),
])
def test_labels_and_values_of_different_lengths_fail(call, chart, steps, message):
    for method, *arguments in steps[:-1]:
        call(method, chart, *arguments)
    before = call("render", chart)
    method, *arguments = steps[-1]
    with pytest.raises(TypeError) as raised:
        call(method, chart, *arguments)
    assert str(raised.value) == message
    assert call("render", chart) == before


def test_labels_can_be_removed_or_set_after_matching_series(call, chart):
    call("addLine", chart, "s", [1, 2, 3])
    call("setLabels", chart, ["a", "b", "c"])
    call("setLabels", chart, [])
    call("addLine", chart, "t", [1, 2, 3, 4])
    root = render(call, chart)
    assert not by_class(root, "text", "label") and len(series_groups(root, "line")) == 2


def test_a_dataframes_dates_are_drawn_through_strftime(call, chart):
    pd = pytest.importorskip("pandas", reason="pandas has wheels for release builds only, none for a debug one")
    frame = pd.DataFrame({"visits": [3.0, 4.5, 4.0]}, index=pd.date_range("2026-01-01", periods=3, freq="MS"))
    with pytest.raises(TypeError, match=r"^setLabels: argument 3 \(labels\) is not a sequence of texts$"):
        call("setLabels", chart, frame.index)  # a Timestamp is not text
    call("setLabels", chart, frame.index.strftime("%b %Y"))
    call("addLine", chart, "visits", frame["visits"])
    root = render(call, chart)
    assert [text for text, _, _ in drawn_labels(root)] == ["Jan 2026", "Feb 2026", "Mar 2026"]


@pytest.mark.parametrize("width, labels, series", DRAWN_CHARTS)
def test_compared_charts_render(call, width, labels, series):
    svg = drawn_chart(call, width, labels, series)
    assert isinstance(svg, bytes)
    assert len(series_groups(ET.fromstring(svg), "series")) == len(series)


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
            call("addLine" if i % 2 else "addBars", chart_id, "series name " * 20, range(i, i + 300))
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
