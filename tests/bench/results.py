"""One row of the benchmark table that scripts/bench.sh prints at the end.

A benchmark script calls record() for each figure it has a goal for. When ORVANE_BENCH_RESULTS names a file
(scripts/bench.sh sets it), the row is appended to it as one JSON line; otherwise nothing happens, so every
script still runs on its own.
"""

from __future__ import annotations

import json
import os


def record(figure: str, ours: str, baseline: str, ratio: str, goal: str, met: bool | None) -> None:
    """`met` is None for a figure that is reported without a goal."""
    path = os.environ.get("ORVANE_BENCH_RESULTS")
    if not path:
        return
    row = {"figure": figure, "ours": ours, "baseline": baseline, "ratio": ratio, "goal": goal, "met": met}
    with open(path, "a", encoding="utf-8") as out:
        out.write(json.dumps(row) + "\n")
