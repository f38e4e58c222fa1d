"""The type stubs name what the package takes, every public name is documented, and the
defaults are those of the tavrin command."""

import ast
import inspect
import subprocess
from pathlib import Path

import pytest

import tavrin

STUB = Path(tavrin.__file__).with_suffix(".pyi")


def stub_functions():
    tree = ast.parse(STUB.read_text())
    out = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            out[node.name] = node
        elif isinstance(node, ast.ClassDef):
            out[node.name] = node
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    out[f"{node.name}.{item.name}"] = item
    return out


def typed_dict_keys(name):
    """The keys a TypedDict of the stub declares itself."""
    node = stub_functions()[name]
    return [item.target.id for item in node.body if isinstance(item, ast.AnnAssign)]


def test_every_public_name_has_a_stub_and_a_docstring():
    stubs = stub_functions()
    for name in tavrin.__all__:
        if name == "__version__":
            continue
        assert name in stubs, name
        assert inspect.getdoc(getattr(tavrin, name)), name
    for member in ("update", "reset", "from_config", "params", "frame_count"):
        assert inspect.getdoc(getattr(tavrin.Tracker, member)), member


@pytest.fixture(scope="module")
def command_defaults(tavrin_command):
    """Every setting of tavrin track's config files with its default, as text."""
    printed = subprocess.run([tavrin_command, "track", "--print-config"], capture_output=True, text=True, check=True)
    return dict(line.split(" = ") for line in printed.stdout.splitlines() if " = " in line and line[0] != "#")


def test_stub_parameters_are_the_settings_the_package_takes(command_defaults):
    assert typed_dict_keys("TrackerSettings") == list(tavrin.Tracker().params)
    # track_file takes every setting of the config files.
    declared = typed_dict_keys("TrackerSettings") + typed_dict_keys("FileSettings")
    assert sorted(declared) == sorted(command_defaults)


def test_defaults_are_tavrin_tracks(command_defaults):
    for key, value in tavrin.Tracker().params.items():
        text = command_defaults[key]
        expected = {"true": True, "false": False}[text] if isinstance(value, bool) else float(text)
        assert value == expected, key
