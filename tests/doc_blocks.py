"""The code blocks of the documentation, and a runner that runs them as a
reader would: shell blocks one after the other in one shell whose
exported variables and folder carry over from block to block, Python
blocks as programs of the interpreter that the shell would start.

A block is run when its language is sh, bash or python. A comment on the
line before its fence, <!-- not run: REASON -->, leaves it out with its
reason; every other language (text, c, cmake, ...) is never run."""

import re
import subprocess
from pathlib import Path
from typing import List, NamedTuple, Optional

SHELL = ("sh", "bash")
PYTHON = ("python",)
NOT_RUN = re.compile(r"^\s*<!--\s*not run:\s*(?P<reason>.*?)\s*-->\s*$")
FENCE = re.compile(r"^(?P<indent>\s*)(?P<fence>```+)(?P<language>[\w+-]*)")


class Block(NamedTuple):
    document: str
    line: int           # of the opening fence, counted from 1
    language: str
    code: str
    not_run: Optional[str]  # the reason, when the block is marked

    @property
    def runs(self) -> bool:
        return self.not_run is None and self.language in SHELL + PYTHON

    def where(self) -> str:
        return "{}:{}".format(self.document, self.line)


def read_blocks(path: Path, name: str) -> List[Block]:
    """The fenced blocks of a Markdown file, their indentation removed."""
    lines = path.read_text(encoding="utf-8").splitlines()
    blocks = []
    i = 0
    while i < len(lines):
        opening = FENCE.match(lines[i])
        if not opening:
            i += 1
            continue
        indent, fence = len(opening["indent"]), opening["fence"]
        previous = next((lines[k] for k in range(i - 1, -1, -1) if lines[k].strip()), "")
        marked = NOT_RUN.match(previous)
        end = next(k for k in range(i + 1, len(lines)) if lines[k].strip() == fence)
        code = "\n".join(line[indent:] for line in lines[i + 1:end]) + "\n"
        blocks.append(Block(name, i + 1, opening["language"], code, marked["reason"] if marked else None))
        i = end + 1
    return blocks


class Outcome(NamedTuple):
    status: int
    output: str


# Sourced by bash for each shell block: the state the last block left, the
# block itself, then the state it leaves.
BLOCK_SCRIPT = """\
set -eo pipefail
__doc_state=$PLOTVANE_DOC_STATE __doc_block=$PLOTVANE_DOC_BLOCK
source "$__doc_state"
unset PLOTVANE_DOC_STATE PLOTVANE_DOC_BLOCK
cd "$(cat "$__doc_state.cwd")"
set -a  # every variable a block sets is there for the next, as in one shell
source "$__doc_block"
export -p >"$__doc_state.next"
pwd >"$__doc_state.cwd.next"
"""

class Reader:
    """A shell session as a reader has it: the variables set and the current
    folder carry over between blocks. state is a folder of its own."""

    def __init__(self, state: Path, environment: dict, folder: Path):
        self.state = state
        state.mkdir(parents=True, exist_ok=True)
        (state / "env").write_text("".join("export {}={}\n".format(key, shell_quote(value))
                                           for key, value in sorted(environment.items())))
        (state / "env.cwd").write_text(str(folder) + "\n")
        self.environment = dict(environment)
        self.count = 0

    def fork(self, state: Path) -> "Reader":
        """Another session that starts where this one is now."""
        other = Reader(state, self.environment, self.folder())
        (state / "env").write_text((self.state / "env").read_text())
        return other

    def folder(self) -> Path:
        return Path((self.state / "env.cwd").read_text().strip())

    def run(self, block: Block, timeout: int) -> Outcome:
        self.count += 1
        if block.language in SHELL:
            return self.run_shell(block.code, timeout)
        program = self.state / "block{}.py".format(self.count)
        program.write_text(block.code, encoding="utf-8")
        return self.run_shell('python "{}"\n'.format(program), timeout)

    def run_shell(self, code: str, timeout: int) -> Outcome:
        script = self.state / "block{}.sh".format(self.count)
        script.write_text(code, encoding="utf-8")
        state = self.state / "env"
        environment = {"PATH": "/usr/bin:/bin", "PLOTVANE_DOC_STATE": str(state),
                       "PLOTVANE_DOC_BLOCK": str(script)}
        try:
            done = subprocess.run(["bash", "-c", BLOCK_SCRIPT], env=environment, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, timeout=timeout)
        except subprocess.TimeoutExpired as expired:
            return Outcome(-1, "timed out after {} s\n{}".format(timeout, (expired.output or b"").decode(
                "utf-8", "replace")))
        if done.returncode == 0:
            Path(str(state) + ".next").replace(state)
            Path(str(state) + ".cwd.next").replace(str(state) + ".cwd")
        return Outcome(done.returncode, done.stdout.decode("utf-8", "replace"))


def shell_quote(value: str) -> str:
    return "'" + value.replace("'", "'\\''") + "'"
