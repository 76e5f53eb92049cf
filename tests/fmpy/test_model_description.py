"""What the model descriptions and the documentation in the .fmu files tell a
user: descriptions, units and display units, log categories, and a
documentation/index.html listing the same variables."""

import html
import xml.etree.ElementTree as ET
import zipfile

import pytest

from conftest import UNITS, fmu_file


def read(unit):
    with zipfile.ZipFile(fmu_file(unit)) as z:
        md = ET.fromstring(z.read("modelDescription.xml"))
        names = z.namelist()
        doc = z.read("documentation/index.html").decode() if "documentation/index.html" in names \
            else None
    return md, doc


@pytest.mark.parametrize("unit", UNITS)
def test_every_variable_is_described_and_speeds_display_in_rpm(unit):
    md, _ = read(unit)
    variables = md.find("ModelVariables")
    descriptions = {}
    for v in variables:
        assert v.get("description"), v.get("name")
        real = v.find("Real")
        if real is not None and real.get("unit") == "rad/s":
            assert real.get("displayUnit") == "rpm", v.get("name")
        # Elements of an array (name[k]) may share theirs.
        if v.get("causality") in ("input", "output", "parameter") and "[" not in v.get("name"):
            descriptions.setdefault(v.get("description"), []).append(v.get("name"))
    # Published variables are told apart by their descriptions.
    shared = {d: n for d, n in descriptions.items() if len(n) > 1}
    assert not shared, shared
    units = {u.get("name"): u for u in md.find("UnitDefinitions")}
    if "rad/s" in units:
        rpm = units["rad/s"].find("DisplayUnit")
        assert rpm.get("name") == "rpm"
        assert float(rpm.get("factor")) == pytest.approx(30 / 3.141592653589793)
    for u in units.values():
        assert u.find("BaseUnit") is not None, u.get("name")


@pytest.mark.parametrize("unit", UNITS)
def test_log_categories_are_declared(unit):
    md, _ = read(unit)
    categories = [c.get("name") for c in md.find("LogCategories")]
    assert categories == ["log", "warning", "error"]


@pytest.mark.parametrize("unit", UNITS)
def test_documentation_lists_the_variables_and_the_behaviour(unit):
    md, doc = read(unit)
    assert doc is not None, "no documentation/index.html"
    text = html.unescape(doc)
    for v in md.find("ModelVariables"):
        assert f"<code>{v.get('name')}</code>" in text, v.get("name")
    assert "Behaviour" in text and "Default experiment" in text
    assert md.get("description") in text
