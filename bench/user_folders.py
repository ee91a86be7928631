"""Each benchmark run of a Quillet program starts from the state it names: folders of its own for what a user's
configuration (the remembered workspace place), data (turn latencies measured here) and cache (avatars) would hold,
so no run opens where an earlier one left off or finds what an earlier one fetched."""
from __future__ import annotations

import itertools
import pathlib

_runs = itertools.count(1)


def fresh_user_folders(parent: pathlib.Path) -> dict[str, str]:
    """Environment variables naming new, empty XDG config, data and cache folders under `parent`."""
    run = parent / f"user-{next(_runs)}"
    folders = {"XDG_CONFIG_HOME": run / "config", "XDG_DATA_HOME": run / "data", "XDG_CACHE_HOME": run / "cache"}
    for folder in folders.values():
        folder.mkdir(parents=True)
    return {name: str(folder) for name, folder in folders.items()}
