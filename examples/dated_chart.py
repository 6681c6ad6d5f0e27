"""Draws a pandas DataFrame with a monthly DatetimeIndex as a line chart
through callMethod and saves it as SVG. Labels are texts, so the dates are
written with strftime first."""
import pandas as pd

from chart_example import load_module, parse_command_line, save_svg


def monthly_visits() -> pd.DataFrame:
    months = pd.date_range("2026-01-01", periods=12, freq="MS")
    return pd.DataFrame({
        "Museum": [410, 385, 520, 610, 700, 880, 1020, 990, 760, 640, 450, 530],
        "Gallery": [220, 240, 260, 300, 380, 420, 510, 480, 390, 330, 250, 310],
    }, index=months)


def draw(call, frame: pd.DataFrame) -> bytes:
    chart = call("createChart", 640, 400)
    try:
        call("setTitle", chart, "Visitors per month (thousands)")
        call("setLabels", chart, frame.index.strftime("%b %Y"))
        for column in frame.columns:
            call("addLine", chart, column, frame[column].to_numpy(dtype=float))
        return call("render", chart)
    finally:
        call("freeChart", chart)


def main() -> None:
    options = parse_command_line(__doc__)
    module = load_module(options.module)
    path = save_svg(draw(module.callMethod, monthly_visits()), options.folder, "dated_chart.svg")
    print(f"dated chart: {path}")


if __name__ == "__main__":
    main()
