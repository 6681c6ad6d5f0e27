"""The stages' counter of pytest's JUnit reports: the counts, and a note
naming each failed or errored test with the first line of its message, so
that a stage's output says what failed without its logs."""

import subprocess
import sys
import textwrap

import pytest

from build_support import ROOT

if sys.version_info < (3, 8):
    pytest.skip("the stages run on Python 3.8 and later", allow_module_level=True)
sys.path.insert(0, str(ROOT / "scripts"))
from stage_support import Failed, Tally, count_report, failure_notes  # noqa: E402

OUTCOMES = textwrap.dedent('''
    import pytest

    @pytest.fixture
    def breaks_on_teardown():
        yield
        raise RuntimeError("teardown broke")

    def test_passes():
        pass

    def test_fails():
        assert 1 == 2, "one is not two\\nsecond line"

    def test_errors_on_teardown(breaks_on_teardown):
        pass

    @pytest.mark.skip(reason="not here")
    def test_skipped():
        pass

    class TestGroup:
        @pytest.mark.parametrize("value", [1, 2])
        def test_one(self, value):
            assert value == 1
''')


def junit_report(tmp_path, source):
    """The JUnit report of pytest run on a file of tests, in a folder that
    is pytest's rootdir (not the clone's, when the base temporary folder lies
    inside the clone)."""
    (tmp_path / "pytest.ini").write_text("[pytest]\n")
    (tmp_path / "test_outcomes.py").write_text(source)
    report = tmp_path / "report.xml"
    subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", f"--junitxml={report}",
                    "test_outcomes.py"], cwd=tmp_path, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    return report


def test_counts_and_names_each_failed_test_with_its_message(tmp_path):
    row = Tally()
    count_report(junit_report(tmp_path, OUTCOMES), row, rootdir=tmp_path)
    assert (row.passed, row.failed, row.skipped) == (2, 3, 1)
    assert failure_notes(row) == [
        "failed: test_outcomes.py::test_fails: AssertionError: one is not two",
        'failed: test_outcomes.py::test_errors_on_teardown: failed on teardown with "RuntimeError: teardown broke"',
        "failed: test_outcomes.py::TestGroup::test_one[2]: assert 2 == 1",
    ]
    assert "1 skipped: not here" in row.notes


def test_failed_run_without_failed_test_counts_one_failure(tmp_path):
    row = Tally()
    count_report(junit_report(tmp_path, "def test_passes():\n    pass\n"), row, Failed("pytest exited with 3"))
    assert (row.passed, row.failed) == (1, 1)
    assert row.notes == ["pytest exited with 3"]


def test_missing_report_is_a_failure_with_the_end_of_the_log(tmp_path):
    log = tmp_path / "suite.log"
    log.write_text("collecting\nFatal Python error: Segmentation fault\n")
    row = Tally()
    count_report(tmp_path / "none.xml", row, Failed("pytest exited with -11", log))
    assert row.failed == 1
    (_, missing) = failure_notes(row)
    assert "Fatal Python error: Segmentation fault" in missing


def test_report_cut_short_is_a_failure_with_the_end_of_the_log(tmp_path):
    report = junit_report(tmp_path, "def test_passes():\n    pass\n")
    report.write_bytes(report.read_bytes()[:60])
    log = tmp_path / "suite.log"
    log.write_text("OSError: [Errno 28] No space left on device\n")
    row = Tally()
    count_report(report, row, Failed("pytest exited with 1", log))
    assert row.failed == 1
    (_, cut_short) = failure_notes(row)
    assert "cannot be read" in cut_short and "No space left on device" in cut_short
