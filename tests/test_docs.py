"""Every shell command and Python example of the README, CONTRIBUTING.md and
the pages under docs/ is run, in document order, as a new user would run
them: in a copy of the clone made into a git repository of its own, with a
home folder of its own, and with every venv that `python3 -m venv` makes
given pip 23.0.1 (Debian 12's, the oldest pip the README supports). The
README runs first; each other document starts where the README left off.
A block that cannot run here says why in a comment before it."""
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import build_support
from doc_blocks import PYTHON, SHELL, Reader, read_blocks

if build_support.WINDOWS:
    pytest.skip("the documentation's commands are for Linux shells; the Windows stage has its own checks",
                allow_module_level=True)

ROOT = build_support.ROOT
# In the order a reader takes them: the README, the pages, then the
# contributor's guide (which makes the build venv of the clone).
DOCUMENTS = ["README.md", "docs/engine_search.md", "docs/conversion.md", "docs/interpreters.md",
             "docs/packaging.md", "docs/sample_engine.md", "docs/engine_authors.md", "docs/performance.md",
             "docs/reliability.md", "CONTRIBUTING.md"]
OLDEST_PIP = "23.0.1"
BLOCK_TIMEOUT = 900

PYTHON3_SHIM = """\
#!/bin/bash
# python3 as the reader has it; a venv it makes gets pip {pip} (when named).
pip={pip}
if [[ $1 == -m && $2 == venv && -n $pip ]]; then
  {python} "$@" || exit
  for folder; do :; done
  "$folder/bin/python" -m pip install -q --disable-pip-version-check "pip==$pip" || exit
  exit 0
fi
exec {python} "$@"
"""


def blocks_of(name):
    return read_blocks(ROOT / name, name)


def test_every_page_is_run():
    pages = sorted("docs/" + path.name for path in (ROOT / "docs").glob("*.md") if path.name != "index.md")
    assert sorted(name for name in DOCUMENTS if name.startswith("docs/")) == pages


@pytest.mark.parametrize("name", DOCUMENTS)
def test_every_block_that_is_not_run_says_why(name):
    blocks = blocks_of(name)
    for block in blocks:
        if block.not_run is not None:
            assert block.not_run, block.where()
            assert block.language in SHELL + PYTHON, "{}: a {} block is never run".format(
                block.where(), block.language or "plain")


def test_the_readme_runs_its_main_commands():
    commands = "".join(block.code for block in blocks_of("README.md") if block.language in SHELL)
    assert "bash scripts/demo.sh" in commands and "bash scripts/test.sh" in commands
    assert len([block for block in blocks_of("README.md") if block.runs]) >= 8


SAMPLE = """\
Text.

<!-- not run: needs root -->
```sh
sudo true
```

1. A step:

   ```python
   print("indented")
   ```

```text
output, never run
```
"""


def test_blocks_are_read_with_their_marks_and_indentation(tmp_path):
    page = tmp_path / "page.md"
    page.write_text(SAMPLE)
    blocks = read_blocks(page, "page.md")
    assert [(block.line, block.language, block.code, block.not_run, block.runs) for block in blocks] == [
        (4, "sh", "sudo true\n", "needs root", False),
        (10, "python", 'print("indented")\n', None, True),
        (14, "text", "output, never run\n", None, False),
    ]


def test_variables_and_the_folder_carry_over_between_blocks(tmp_path):
    reader = Reader(tmp_path / "state", {"PATH": os.environ["PATH"], "HOME": str(tmp_path)}, tmp_path)
    first = read_blocks_of_text(tmp_path, "```sh\nmkdir -p inner && cd inner\nchosen=42\n```\n")
    second = read_blocks_of_text(tmp_path, "```sh\ntest \"$chosen\" = 42 && test \"$PWD\" = \"$HOME/inner\"\n```\n")
    assert reader.run(first[0], 60).status == 0
    assert reader.run(second[0], 60).status == 0
    failing = read_blocks_of_text(tmp_path, "```sh\nfalse\necho not reached\n```\n")
    outcome = reader.run(failing[0], 60)
    assert outcome.status != 0 and "not reached" not in outcome.output


def read_blocks_of_text(folder, text):
    page = folder / "snippet.md"
    page.write_text(text)
    return read_blocks(page, "snippet.md")


def reader_python():
    """Debian's own interpreter where it can make venvs and build modules,
    as the README's reader has it; else this one's base interpreter."""
    system = Path("/usr/bin/python3")
    if system.is_file():
        probe = subprocess.run([str(system), "-c", "import ensurepip, venv, sysconfig, os; "
                                "assert os.path.isfile(os.path.join(sysconfig.get_paths()['include'], 'Python.h'))"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if probe.returncode == 0:
            return str(system)
    return getattr(sys, "_base_executable", sys.executable)


def oldest_pip_for(python: str) -> str:
    """pip 23.0.1 where it runs; from Python 3.12 on (which pip 23.0.1 does
    not run on), the pip that the interpreter bundles, left as it is."""
    version = subprocess.run([python, "-c", "import sys; print(sys.version_info >= (3, 12))"],
                             stdout=subprocess.PIPE, universal_newlines=True, check=True).stdout.strip()
    return OLDEST_PIP if version == "False" else ""


def copy_clone(target: Path) -> None:
    """The files of the clone that git would have, committed afresh."""
    listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], cwd=str(ROOT),
                            stdout=subprocess.PIPE, check=True).stdout.decode().split("\0")
    for name in filter(None, listed):
        source = ROOT / name
        if source.is_file():
            (target / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(str(source), str(target / name))
    git = ["git", "-c", "user.name=reader", "-c", "user.email=reader@example.invalid"]
    for command in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "clone"]):
        subprocess.run(git + command, cwd=str(target), check=True, stdout=subprocess.DEVNULL)


def reader_environment(sandbox: Path) -> dict:
    home = sandbox / "home"
    home.mkdir()
    # The reader's pip settings (an index, a cache of packages) come along.
    for settings in (".config/pip", ".pip"):
        mine = Path.home() / settings
        if mine.is_dir():
            shutil.copytree(str(mine), str(home / settings))
    shims = sandbox / "shims"
    shims.mkdir()
    shim = shims / "python3"
    python = reader_python()
    shim.write_text(PYTHON3_SHIM.format(python=python, pip=oldest_pip_for(python)))
    shim.chmod(0o755)
    # What the reader's shell has: no venv active, no search path of ours.
    dropped = {"VIRTUAL_ENV", "PYTHONPATH", "PYTHONHOME", "LD_LIBRARY_PATH", "PYTEST_ADDOPTS", "PYTEST_XDIST_WORKER",
               "PYTEST_XDIST_WORKER_COUNT", "PYTEST_CURRENT_TEST", "COV_CORE_SOURCE"}
    environment = {key: value for key, value in os.environ.items()
                   if key not in dropped and not key.startswith(("PLOTVANE_", "BASH_FUNC_"))}
    ours = {str(Path(sys.prefix) / "bin"), str(ROOT / "build" / "venv" / "bin")}
    path = [entry for entry in os.environ.get("PATH", "").split(os.pathsep) if entry and entry not in ours]
    environment.update(HOME=str(home), PATH=os.pathsep.join([str(shims)] + path))
    return environment


@pytest.fixture(scope="session")
def readme_reader(tmp_path_factory):
    """The reader's session after the README, and the README's outcomes."""
    sandbox = tmp_path_factory.mktemp("reader")
    environment = reader_environment(sandbox)
    # The clone in the home folder, where the guide for engine authors finds it.
    clone = sandbox / "home" / "pyplotvane"
    clone.mkdir()
    copy_clone(clone)
    reader = Reader(sandbox / "readme", environment, clone)
    failures = run_document(reader, "README.md")
    return reader, failures, sandbox


def run_document(reader: Reader, name: str):
    """Runs the document's blocks in order; a list of the failures, up to
    and including the first (the rest would depend on it)."""
    for block in blocks_of(name):
        if not block.runs:
            continue
        outcome = reader.run(block, BLOCK_TIMEOUT)
        if outcome.status != 0:
            return ["{} ({} block, status {}):\n{}\n--- output ---\n{}".format(
                block.where(), block.language, outcome.status, block.code, outcome.output[-4000:])]
    return []


def test_the_readme_runs(readme_reader):
    reader, failures, _ = readme_reader
    assert not failures, "\n".join(failures)


def test_the_readers_venv_has_the_oldest_pip(readme_reader):
    reader, failures, sandbox = readme_reader
    if not oldest_pip_for(reader_python()):
        pytest.skip("the reader's python3 is 3.12 or later, which pip {} does not run on".format(OLDEST_PIP))
    version = subprocess.run([str(sandbox / "home" / "plotvane-venv" / "bin" / "pip"), "--version"],
                             stdout=subprocess.PIPE, universal_newlines=True)
    assert version.stdout.startswith("pip {} ".format(OLDEST_PIP)), version.stdout


@pytest.mark.parametrize("name", [name for name in DOCUMENTS if name != "README.md"])
def test_the_document_runs(readme_reader, tmp_path, name):
    reader, readme_failures, _ = readme_reader
    if readme_failures:
        pytest.fail("the README failed first:\n" + "\n".join(readme_failures))
    failures = run_document(reader.fork(tmp_path / "reader"), name)
    assert not failures, "\n".join(failures)
