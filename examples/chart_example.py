"""What the chart examples share: the command line, the module to draw
through and writing the SVG document."""
import argparse
import importlib
from pathlib import Path

DEFAULT_FOLDER = Path(__file__).resolve().parent.parent / "build" / "charts"


def parse_command_line(description: str) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("folder", nargs="?", type=Path, default=DEFAULT_FOLDER,
                        help=f"where the SVG file goes (default: {DEFAULT_FOLDER})")
    parser.add_argument("--module", choices=("pyplotvane3x", "pyplotvane32"), default="pyplotvane3x",
                        help="the module to draw through (default: pyplotvane3x)")
    return parser.parse_args()


def load_module(name: str):
    """Imports the module, which loads the engine plotvane.dll."""
    return importlib.import_module(name)


def save_svg(svg: bytes, folder: Path, file_name: str) -> Path:
    folder.mkdir(parents=True, exist_ok=True)
    path = (folder / file_name).resolve()
    path.write_bytes(svg)
    return path
