"""Every corpus file and fixture gives the text and tables recorded in
tests/fixtures/digests/digests.json: reworks of the text and table roads change nothing unless
they say so. New fixtures are recorded with `digests.py --add`."""
import importlib.util
import json

import pytest

from _paths import FIXTURES, corpus_missing_reason

_spec = importlib.util.spec_from_file_location("digests", FIXTURES / "digests" / "digests.py")
digests = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(digests)

RECORDED = json.loads(digests.DIGESTS.read_text())


def _cases():
    cases = [pytest.param(k, p, pw, id=k) for k, p, pw in digests.fixture_inputs()]
    reason = corpus_missing_reason()
    if reason:
        cases.append(pytest.param(None, None, None, id="corpus",
                                  marks=pytest.mark.skip(reason=reason)))
    else:
        cases += [pytest.param(k, p, pw, id=k) for k, p, pw in digests.corpus_inputs()]
    return cases


@pytest.mark.parametrize("key,path,password", _cases())
def test_output_matches_recorded_digest(key, path, password):
    if key not in RECORDED:
        pytest.fail(f"{key} has no recorded digest: run tests/fixtures/digests/digests.py --add")
    assert digests.digest_one(path, password) == RECORDED[key]
