"""The form-data read sequence as Ascendra_Percentage runs it: the states the
file goes through, the wait for the host, the conversion of the stop-wins
count, and the failures that leave `stop` as it was."""

import json
import threading
import time

import pytest
from analysis_model import Wheel
from conftest import write_form

FORM = {"option_menu_ascendra": "Ascendra on Red", "ascendra_stop_wins": 0}


@pytest.fixture
def percentage(Ascendra):
    """Ascendra_Percentage on amounts whose sessions never bet (the loss limit
    is below the stake), so that a run costs next to nothing."""
    Ascendra.Quotalis = Wheel([]).as_module()
    return lambda: Ascendra.Ascendra_Percentage(5, 100, 0, 4, True)


class LateHost:
    """Saves the form from another thread after `delay` seconds, as the host
    does while the strategy waits for it."""

    def __init__(self, path, delay, content=None):
        content = json.dumps(FORM) if content is None else content
        self.content = content
        self.thread = threading.Timer(delay, path.write_text, args=(content,))

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc_info):
        self.thread.cancel()
        self.thread.join()


def test_data_found_by_the_first_read_is_used_and_the_file_left_empty(Ascendra, appdata, percentage):
    write_form(appdata, stop=0, other_member=[1, 2])
    assert percentage() == 100.0
    assert Ascendra.stop == 0 and appdata.stat().st_size == 0


@pytest.mark.parametrize("first_content", ["", "null"], ids=["empty file", "JSON null"])
def test_with_no_data_the_call_waits_for_the_host_and_leaves_its_form_in_the_file(
    Ascendra, appdata, percentage, first_content
):
    appdata.parent.mkdir()
    appdata.write_text(first_content)
    with LateHost(appdata, 1.0) as host:
        wall, cpu = time.perf_counter(), time.process_time()
        assert percentage() == 100.0
        wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
    assert appdata.read_text() == host.content  # found while waiting: not emptied
    assert Ascendra.stop == 0
    assert wall >= 0.9
    assert cpu < 0.25 * wall, f"the wait used {cpu:.3f} s of CPU in {wall:.3f} s"


@pytest.mark.parametrize("stored, expected", [("3", 3), (3, 3), (3.7, 3), ("12", 12), (True, 1)])
def test_the_stop_wins_count_is_the_int_of_the_stored_value(Ascendra, appdata, percentage, stored, expected):
    write_form(appdata, stop=stored)
    percentage()
    assert type(Ascendra.stop) is int and Ascendra.stop == expected


def test_a_missing_folder_is_created_and_a_missing_file_is_not(Ascendra, appdata, percentage):
    with pytest.raises(FileNotFoundError):
        percentage()
    assert appdata.parent.is_dir() and not appdata.exists()
    with pytest.raises(FileNotFoundError):  # the folder exists now: the same error
        percentage()
    assert not appdata.exists()


@pytest.mark.parametrize(
    "content, error, emptied",
    [
        ('{"ascendra_stop_wins": ', ValueError, False),  # half written: not JSON
        ("  \n", ValueError, False),
        ("[3, 4]", AttributeError, True),  # JSON, but not an object
        ('"text"', AttributeError, True),
        ('{"option_menu_ascendra": "Ascendra on Red"}', TypeError, True),  # int(None)
        ('{"ascendra_stop_wins": "abc"}', ValueError, True),
        ('{"ascendra_stop_wins": "3.5"}', ValueError, True),
        ('{"ascendra_stop_wins": ""}', ValueError, True),
    ],
)
@pytest.mark.parametrize("former_stop", [7, None], ids=["stop assigned", "stop unassigned"])
def test_failures_propagate_and_stop_keeps_its_former_value(
    Ascendra, appdata, percentage, content, error, emptied, former_stop
):
    if former_stop is None:
        if hasattr(Ascendra, "stop"):
            del Ascendra.stop
    else:
        Ascendra.stop = former_stop
    appdata.parent.mkdir()
    appdata.write_text(content)
    with pytest.raises(error):
        percentage()
    assert appdata.read_text() == ("" if emptied else content)
    assert getattr(Ascendra, "stop", None) == former_stop


def test_appdata_unset_is_a_type_error(Ascendra, appdata, percentage, monkeypatch):
    monkeypatch.delenv("APPDATA")
    Ascendra.stop = 7
    with pytest.raises(TypeError):
        percentage()
    assert Ascendra.stop == 7


class NonTextReader:
    """A file whose read() answers something other than text, as a host's
    own `open` may hand back."""

    def __init__(self, answer):
        self.answer = answer

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        return None

    def read(self):
        return self.answer


@pytest.mark.parametrize("answer", [json.dumps(FORM).encode(), 42, None], ids=["bytes of the same form", "int", "None"])
def test_a_non_text_answer_to_the_emptying_check_leaves_the_file_alone(Ascendra, appdata, percentage, answer):
    content = json.dumps(FORM)
    appdata.parent.mkdir()
    appdata.write_text(content)
    Ascendra.read_data_from_file = lambda path: dict(FORM)  # the first read, without `open`
    opened = []

    def host_open(path, mode):
        opened.append(mode)
        return NonTextReader(answer)

    Ascendra.open = host_open
    assert percentage() == 100.0
    assert opened == ["r"]  # never opened for writing
    assert appdata.read_text() == content
