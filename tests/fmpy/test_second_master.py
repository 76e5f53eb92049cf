"""The units under a second co-simulation master with its own FMU loader
(libcosimpy, installed from its wheel). Skipped when it is not importable.

The master has its own model-description parser and calling sequence, so
this catches what only FMPy happens to tolerate.
"""

import math

import pytest

from conftest import UNITS, fmu_file

cosim = pytest.importorskip("libcosimpy")
from libcosimpy.CosimExecution import CosimExecution  # noqa: E402
from libcosimpy.CosimLogging import CosimLogLevel, log_output_level  # noqa: E402
from libcosimpy.CosimObserver import CosimObserver  # noqa: E402
from libcosimpy.CosimSlave import CosimLocalSlave  # noqa: E402

STEP_NS = 1_000_000  # 1 ms communication step


def execution(unit):
    log_output_level(CosimLogLevel.ERROR)
    ex = CosimExecution.from_step_size(step_size=STEP_NS)
    slave = CosimLocalSlave(fmu_path=fmu_file(unit), instance_name=unit.lower())
    index = ex.add_local_slave(local_slave=slave)
    assert index >= 0
    observer = CosimObserver.create_last_value()
    assert ex.add_observer(observer=observer)
    return ex, index, observer, slave


@pytest.mark.parametrize("unit", UNITS)
def test_unit_loads_and_steps(unit):
    ex, index, observer, _slave = execution(unit)
    refs = {v.reference for v in ex.slave_variables(index)}
    assert 0 in refs
    assert ex.simulate_until(target_time=10 * STEP_NS)
    assert observer.last_real_values(slave_index=index, variable_references=[0]) == \
        [pytest.approx(0.01, abs=1e-12)]


def test_tilsen_lag_with_initial_input():
    ex, index, observer, _slave = execution("Tilsen")
    assert ex.real_initial_value(slave_index=index, variable_reference=3, value=3.0)   # u1
    assert ex.real_initial_value(slave_index=index, variable_reference=4, value=0.5)   # u2
    for k in range(1, 51):
        assert ex.step(1)
        t, s, y = observer.last_real_values(slave_index=index, variable_references=[0, 1, 2])
        assert t == pytest.approx(k * 1e-3, abs=1e-12)
        assert s == pytest.approx(3.0 * (1.0 - math.exp(-100.0 * t)), abs=3e-3)
        assert y == pytest.approx(0.5 * s, rel=1e-12)
