"""Draws a bar chart with two bar series and a target line through callMethod
and saves it as SVG."""
from chart_example import load_module, parse_command_line, save_svg


def draw(call) -> bytes:
    chart = call("createChart", 640, 400)
    try:
        call("setTitle", chart, "Orders per quarter: North & South")
        call("setLabels", chart, ("Q1", "Q2", "Q3", "Q4"))
        call("addBars", chart, "North", [120, 185, 160, 240], "0x109618")
        call("addBars", chart, "South", (value * 0.8 for value in (150, 140, 210, 230)), "0xff9900")
        call("addLine", chart, "Target", [150, 170, 190, 210], 0x990099)
        return call("render", chart)
    finally:
        call("freeChart", chart)


def main() -> None:
    options = parse_command_line(__doc__)
    module = load_module(options.module)
    path = save_svg(draw(module.callMethod), options.folder, "bar_chart.svg")
    print(f"bar chart: {path}")


if __name__ == "__main__":
    main()
