"""The analysis commands' usage errors and their help."""

import pytest

LIVE_RULES_ONLY = "--wheel and --la-partage are live-table rules: give --live"


@pytest.mark.parametrize(
    "argv, reason",
    [
        (["odds", "--wheel", "double"], LIVE_RULES_ONLY),
        (["odds", "--la-partage"], LIVE_RULES_ONLY),
        (["odds", "--check", 5], "--check plays live sessions: give --live"),
        (["odds", "--live", "--max-stake", 0], "the table's largest stake must be more than 0, not 0"),
        (["sweep", "--stops", "5:2"], "argument --stops: an empty range: '5:2'"),
        (["sweep", "--base-units", "1,x"], "argument --base-units/--base-unit-range: not a number: 'x'"),
        (["sweep", "--la-partage"], LIVE_RULES_ONLY),
        (["compare", "--wheel", "triple"], "argument --wheel: invalid choice: 'triple'"),
    ],
)
def test_analysis_usage_errors(tool, argv, reason):
    done = tool(*argv)
    assert (done.returncode, done.stdout) == (2, "")
    (line,) = done.stderr.splitlines()
    assert line.startswith(f"ascendra: error: {reason}"), line


@pytest.mark.parametrize("command", ["odds", "sweep", "compare", "replay"])
def test_help_of_the_analyses(tool, command):
    done = tool(command, "--help")
    assert done.returncode == 0 and "--csv" in done.stdout and "--json" in done.stdout
