"""Draws a line chart with two series through callMethod and saves it as SVG."""
from chart_example import load_module, parse_command_line, save_svg


def draw(call) -> bytes:
    chart = call("createChart", 640, 400)
    try:
        call("setTitle", chart, "Daily temperature, week 23")
        call("setLabels", chart, ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"])
        call("addLine", chart, "Inland (\u00b0C)", [18.5, 21.0, 24.2, 26.8, 23.1, 19.4, 17.9], "0x3366cc")
        call("addLine", chart, "Coast (\u00b0C)", [16.0, 17.2, 18.9, 20.5, 19.8, 18.1, 16.6], 0xdc3912)
        return call("render", chart)
    finally:
        call("freeChart", chart)


def main() -> None:
    options = parse_command_line(__doc__)
    module = load_module(options.module)
    print(f"{module.id} {module.major_ver}.{module.minor_ver}, engine: {module.callMethod('version')}")
    path = save_svg(draw(module.callMethod), options.folder, "line_chart.svg")
    print(f"line chart: {path}")


if __name__ == "__main__":
    main()
