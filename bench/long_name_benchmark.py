"""A long agent name in Quillet's window: a sandbox account with one agent named with 900,000 characters (the
sandbox takes bodies of up to 1 MB), Quillet opened on the LLM configurations (remembered from an earlier
session), then showing "Agents", choosing that agent and coming back on its row. For each step, the longest the
event loop went without a turn (the time a click would have waited) and how long the step took, then the peak
memory; medians of the rounds. Run by scripts/bench-long-name inside a loopback-only namespace and a private
Secret Service."""
from __future__ import annotations

import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import urllib.request

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from app_benchmark import SANDBOX  # noqa: E402
from kelvra_sandbox.processes import exported_values  # noqa: E402

NAME_LENGTH = 900_000
STEPS = ("start", "show Agents", "choose the agent", "back on its row")


def call_platform(sandbox: dict, path: str, body: dict | None = None):
    request = urllib.request.Request(sandbox["KELVRA_BASE_URL"].rstrip("/") + "/" + path,
                                     data=None if body is None else json.dumps(body).encode(),
                                     headers={"Authorization": f"Bearer {sandbox['KELVRA_API_KEY']}",
                                              "Content-Type": "application/json"},
                                     method="GET" if body is None else "POST")
    with urllib.request.urlopen(request, timeout=60) as reply:
        return json.load(reply)


def add_long_named_agent(sandbox: dict) -> None:
    model = call_platform(sandbox, "list-agents")[0]
    name = ("Long " * (NAME_LENGTH // 5))[:NAME_LENGTH]
    call_platform(sandbox, "create-agent", {"agent_name": name, "llm_websocket_url": model["llm_websocket_url"],
                                            "voice_id": model["voice_id"]})


def run_once(bench: str, environment: dict) -> dict:
    done = subprocess.run([bench, "--base-url", environment["KELVRA_BASE_URL"], "--media-url",
                           environment["KELVRA_MEDIA_URL"]], env=environment, capture_output=True, text=True,
                          timeout=600)
    if done.returncode != 0:
        raise SystemExit(f"bench_long_name failed ({done.returncode}): {done.stderr[-2000:]}")
    figures = {}
    for line in done.stdout.splitlines():
        for step in STEPS:
            if line.startswith(step + " "):
                stall, took = line.removeprefix(step + " ").split()
                figures[step] = (int(stall), int(took))
        if line.startswith("peak kB "):
            figures["peak kB"] = int(line.removeprefix("peak kB "))
    return figures


def main(bench: str, rounds: int) -> None:
    with tempfile.TemporaryDirectory() as folder:
        data = pathlib.Path(folder) / "sandbox"
        started = subprocess.run([SANDBOX, "start", "--data", str(data)], capture_output=True, text=True,
                                 check=True)
        sandbox = exported_values(started.stdout)
        try:
            add_long_named_agent(sandbox)
            environment = {name: value for name, value in {**os.environ, **sandbox}.items()
                           if name != "KELVRA_API_KEY"}
            environment["QT_QPA_PLATFORM"] = "offscreen"
            build = pathlib.Path(bench).parents[1]
            subprocess.run([str(build / "tools/kelvra/kelvra"), "login"], input=sandbox["KELVRA_API_KEY"],
                           text=True, env=environment, check=True, stdout=subprocess.DEVNULL)
            runs = []
            for _ in range(rounds):
                # Each run from the same state: a config that opens on the LLM configurations.
                config = pathlib.Path(folder) / f"config-{len(runs)}"
                (config / "Kelvra").mkdir(parents=True)
                (config / "Kelvra" / "Quillet.conf").write_text("[Session]\nsegment=1\n")
                runs.append(run_once(bench, {**environment, "XDG_CONFIG_HOME": str(config)}))
        finally:
            subprocess.run([SANDBOX, "stop", "--data", str(data)], check=False)
    print(f"an agent named with {NAME_LENGTH:,} characters; {rounds} round(s), medians")
    print("step, longest event-loop stall (ms)")
    for step in STEPS:
        print(f"{step}, {statistics.median(run[step][0] for run in runs):.0f}")
    # The other steps act at once; what they cost is the painting after, in the stall.
    print(f"lists filled after, {statistics.median(run['start'][1] for run in runs):.0f} ms")
    print(f"peak memory, {statistics.median(run['peak kB'] for run in runs) / 1024:.0f} MB")


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 3)
