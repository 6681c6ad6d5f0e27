"""Makes MinGW import libraries (lib<name>.a) for DLLs of a Windows
interpreter from their export tables. A data export is marked DATA, so that
the library defines only its __imp_ pointer, which the headers' dllimport
reads; an export that forwards (python3.dll forwards every name to the
version's own DLL) takes the kind of the export it forwards to.

    python3 import_libraries.py DLL_FOLDER OUTPUT_FOLDER DLLTOOL DLL...
"""

import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests"))
from pe_image import PEImage  # noqa: E402


def definitions(folder: Path, dll: str) -> str:
    """The module-definition text of dll's exports."""
    targets: dict[str, dict] = {}
    lines = [f"LIBRARY {dll}", "EXPORTS"]
    for export in PEImage.read(folder / dll).exports():
        is_data = export.is_data
        if export.forwarder:
            module, _, name = export.forwarder.partition(".")
            if module not in targets:
                targets[module] = {e.name: e for e in PEImage.read(folder / f"{module}.dll").exports()}
            target = targets[module].get(name)  # a few names forward to nothing
            is_data = target is not None and target.is_data
        lines.append(f"    {export.name}{' DATA' if is_data else ''}")
    return "\n".join(lines) + "\n"


def main(folder: str, output: str, dlltool: str, *dlls: str) -> None:
    folder_path, output_path = Path(folder), Path(output)
    output_path.mkdir(parents=True, exist_ok=True)
    for dll in dlls:
        stem = Path(dll).stem
        definition = output_path / f"{stem}.def"
        definition.write_text(definitions(folder_path, dll))
        subprocess.run([dlltool, "--input-def", str(definition), "--dllname", dll,
                        "--output-lib", str(output_path / f"lib{stem}.a")], check=True)


if __name__ == "__main__":
    main(*sys.argv[1:])
