"""Start-up of Quillet on a large account: a sandbox whose agent list holds about 1,000 and then about 100,000
agents (the rest as seeded), medians over the rounds of: the time from process start to the window usable (every
list read and shown), to the agent list shown, the longest the event loop went without a turn meanwhile (the
time a click would have waited), and peak memory. Quillet opens once on the LLM segment (a first start) and once
on the agents (remembered from an earlier session). Run by scripts/bench-agents inside a loopback-only namespace
and a private Secret Service. Agent details are read after the lists, in the background; the window does not
wait."""
from __future__ import annotations

import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import urllib.parse

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from app_benchmark import SANDBOX, run_quillet  # noqa: E402
from user_folders import fresh_user_folders  # noqa: E402
from kelvra_sandbox.processes import exported_values  # noqa: E402

SIZES = (1_000, 100_000)
# The segment Quillet opens on, as its session memory stores it.
OPENING = {"LLM configurations": 1, "agents": 0}


def _ini_key(text: str) -> str:
    """A QSettings key as its INI files write it: "/" as "\\", other than letters, digits and "_-." as %XX."""
    return "".join("\\" if character == "/" else character if character.isascii() and (
        character.isalnum() or character in "_-.") else f"%{ord(character):02X}" for character in text)


def remember_segment(config: pathlib.Path, base_url: str, segment: int) -> None:
    """Leaves the sandbox's workspace on `segment`, as Quillet's session memory keeps it: under
    "Workspaces/<base URL, percent-encoded>/Session/segment"."""
    folder = config / "Kelvra"
    folder.mkdir(parents=True, exist_ok=True)
    key = _ini_key(urllib.parse.quote(base_url, safe="") + "/Session/segment")
    (folder / "Quillet.conf").write_text(f"[Workspaces]\n{key}={segment}\n")


def measure(build: str, agents: int, rounds: int) -> dict[str, list[dict]]:
    with tempfile.TemporaryDirectory() as folder:
        data = pathlib.Path(folder) / "sandbox"
        started = subprocess.run([SANDBOX, "start", "--data", str(data)], capture_output=True, text=True,
                                 check=True)
        sandbox = exported_values(started.stdout)
        environment = {**os.environ, **sandbox, "QT_QPA_PLATFORM": "offscreen"}
        try:
            subprocess.run([SANDBOX, "seed-scale", str(agents), "--agents-only", "--data", str(data)], check=True)
            subprocess.run([f"{build}/tools/kelvra/kelvra", "login"], input=sandbox["KELVRA_API_KEY"], text=True,
                           env=environment, check=True, stdout=subprocess.DEVNULL)
            app_environment = {name: value for name, value in environment.items() if name != "KELVRA_API_KEY"}
            app_environment["QUILLET_BENCH"] = "1"
            runs = {opening: [] for opening in OPENING}
            for opening, segment in OPENING.items():
                for _ in range(rounds):
                    # Each run from the place it names and nothing else an earlier run left.
                    folders = fresh_user_folders(pathlib.Path(folder))
                    remember_segment(pathlib.Path(folders["XDG_CONFIG_HOME"]), sandbox["KELVRA_BASE_URL"], segment)
                    runs[opening].append(run_quillet(f"{build}/app/quillet", {**app_environment, **folders}))
            return runs
        finally:
            subprocess.run([SANDBOX, "stop", "--data", str(data)], check=False)


def main(build: str, rounds: int) -> None:
    figures = {size: measure(build, size, rounds) for size in SIZES}
    print(f"{rounds} round(s), medians; agents added to the seeded account: {', '.join(map(str, SIZES))}")
    for opening in OPENING:
        print(f"opening on the {opening}:")
        usable = {}
        for size in SIZES:
            runs = figures[size][opening]

            def median(name: str) -> float:
                return statistics.median(run[name] for run in runs)

            usable[size] = median("all lists filled")
            print(f"  {size:>7} agents: window shown {median('window shown'):5.0f} ms, agent list shown "
                  f"{median('agents filled'):5.0f} ms, usable (all lists shown) {usable[size]:5.0f} ms, longest "
                  f"stall {median('longest stall (in app)'):4.0f} ms, peak {median('peak kB') / 1024:6.1f} MB")
        small, large = SIZES
        print(f"  usable at {large} agents / at {small}: {usable[large] / usable[small]:.2f} (goal at most 1.5)")


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 3)
