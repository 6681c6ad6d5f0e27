"""What the packages hold: the sdist's files are the ones git tracks."""

import importlib
import os
import shutil
import subprocess

import pytest

from build_support import ROOT


def in_a_git_clone():
    if shutil.which("git") is None:
        return False
    return subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--git-dir"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


@pytest.mark.skipif(not in_a_git_clone(), reason="the sources are not a git clone here (as in an sdist)")
def test_the_sdist_takes_tracked_files_and_no_untracked_one(tmp_path, monkeypatch):
    pytest.importorskip("dataclasses", reason="the project's scripts run on 3.7 and later")
    monkeypatch.syspath_prepend(str(ROOT / "scripts"))
    wheels = importlib.import_module("wheels")
    # Not ignored by .gitignore either; named for this process, since the
    # suites of several interpreters run at once in one clone.
    untracked = ROOT / "tests" / f"untracked-{os.getpid()}-{tmp_path.name}.txt"
    untracked.write_text("made by a test, never to be packed\n")
    try:
        tree = wheels.source_tree(tmp_path / "copy.log", tmp_path / "tree")
    finally:
        untracked.unlink()
    assert not (tree / "tests" / untracked.name).exists()
    tracked = subprocess.run(["git", "-C", str(ROOT), "ls-files"], stdout=subprocess.PIPE, universal_newlines=True,
                             check=True).stdout.split()
    assert sorted(str(path.relative_to(tree)) for path in tree.rglob("*") if path.is_file()) == sorted(
        name for name in tracked if (ROOT / name).is_file())
