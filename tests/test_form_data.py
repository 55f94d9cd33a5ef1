"""read_data_from_file and process_data: the two functions through which every
consumer takes the host's form data."""

import json

import pytest
from leak_check import assert_no_leaks, assert_raises_without_leaks, fresh


@pytest.fixture
def form_file(tmp_path):
    return tmp_path / "form_data.txt"


class OpenSpy:
    """Stands in for the `open` built-in, as a host could rebind it on the module."""

    def __init__(self):
        self.files = []

    def __call__(self, *args, **kwargs):
        handle = open(*args, **kwargs)
        self.files.append((args, handle))
        return handle


@pytest.mark.parametrize(
    "content, expected",
    [
        (
            '{"option_menu_ascendra": "Ascendra on Red", "ascendra_stop_wins": "3"}',
            {"option_menu_ascendra": "Ascendra on Red", "ascendra_stop_wins": "3"},
        ),
        ("[1, 2]", [1, 2]),
        ("null", None),
        ('"text"', "text"),
    ],
)
def test_reads_the_parsed_document(Ascendra, form_file, content, expected):
    form_file.write_text(content)
    assert Ascendra.read_data_from_file(str(form_file)) == expected
    assert form_file.read_text() == content  # reading never changes the file


def test_an_empty_file_is_no_data_and_is_not_opened(Ascendra, form_file):
    form_file.write_text("")
    Ascendra.open = spy = OpenSpy()
    assert Ascendra.read_data_from_file(str(form_file)) is None
    assert spy.files == []


def test_the_file_is_opened_for_text_reading_and_closed_also_when_parsing_fails(Ascendra, form_file):
    form_file.write_text('{"half": ')
    Ascendra.open = spy = OpenSpy()
    with pytest.raises(json.JSONDecodeError):
        Ascendra.read_data_from_file(str(form_file))
    [(args, handle)] = spy.files
    assert args == (str(form_file), "r") and handle.closed
    form_file.write_text("  \n")
    with pytest.raises(ValueError):  # whitespace only is not JSON either
        Ascendra.read_data_from_file(str(form_file))


def test_a_missing_file_is_an_error_and_is_not_created(Ascendra, form_file):
    with pytest.raises(FileNotFoundError):
        Ascendra.read_data_from_file(str(form_file))
    assert not form_file.exists()


def test_the_modules_it_uses_are_read_at_call_time(Ascendra, form_file):
    form_file.write_text("{}")

    class FakeJson:
        @staticmethod
        def load(handle):
            return "parsed by the host's json"

    Ascendra.json = FakeJson
    assert Ascendra.read_data_from_file(str(form_file)) == "parsed by the host's json"


@pytest.mark.parametrize(
    "data, expected",
    [
        ({"option_menu_ascendra": "Ascendra on Odd", "ascendra_stop_wins": 4, "other": 1}, ("Ascendra on Odd", 4)),
        ({"ascendra_stop_wins": "2"}, (None, "2")),
        ({}, (None, None)),
    ],
)
def test_process_data_takes_the_two_members_unconverted(Ascendra, data, expected):
    result = Ascendra.process_data(data)
    assert type(result) is tuple and result == expected


def test_process_data_uses_the_objects_own_get(Ascendra):
    class Form:
        def get(self, key):
            return key.upper()

    assert Ascendra.process_data(Form()) == ("OPTION_MENU_ASCENDRA", "ASCENDRA_STOP_WINS")
    with pytest.raises(AttributeError):
        Ascendra.process_data([1, 2])


def test_no_leaks(Ascendra, form_file):
    form_file.write_text('{"option_menu_ascendra": "Ascendra on Red", "ascendra_stop_wins": 3}')
    path = str(form_file)
    # built at run time (see leak_check); the values are tracked too, as the
    # result holds them
    data = fresh({"option_menu_ascendra": "Ascendra on Red", "ascendra_stop_wins": 1000})
    assert_no_leaks(lambda: Ascendra.read_data_from_file(path), path, new_result=True)
    assert_no_leaks(lambda: Ascendra.process_data(data), data, *data.values(), new_result=True)
    missing = path + ".missing"
    assert_raises_without_leaks(lambda: Ascendra.read_data_from_file(missing), FileNotFoundError, missing)


def test_a_failing_close_after_a_failed_parse_keeps_the_parse_error_as_its_context(Ascendra, form_file):
    form_file.write_text('{"half": ')

    class FailingClose:
        def __init__(self, *args):
            self.file = open(*args)

        def __enter__(self):
            return self.file

        def __exit__(self, *exc_info):
            self.file.close()
            raise OSError("close failed")

    Ascendra.open = FailingClose
    with pytest.raises(OSError, match="close failed") as raised:
        Ascendra.read_data_from_file(str(form_file))
    assert isinstance(raised.value.__context__, json.JSONDecodeError)
