"""Test set-up: the suites import the installed tree (MERIVEL_DIST, by
default dist/ of the checkout), with dist/ and dist/app on sys.path as the
worker arranges them."""
import os
import sys

import pytest

DIST = os.path.abspath(os.environ.get("MERIVEL_DIST") or os.path.join(os.path.dirname(__file__), "..", "dist"))
APP = os.path.join(DIST, "app")
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

for _p in (APP, DIST):
    if _p not in sys.path:
        sys.path.insert(0, _p)
os.environ.setdefault("MPLBACKEND", "Agg")


@pytest.fixture
def dist():
    return DIST


@pytest.fixture
def app_dir():
    return APP


@pytest.fixture
def fixtures_dir():
    return FIXTURES
