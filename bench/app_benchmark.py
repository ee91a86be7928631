"""Start-up of Quillet against a sandbox seeded with 1,000 agents, LLM configurations and calls, side by side
with a plain parallel HTTP client making the same requests, and Quillet's peak memory against a bare Qt Widgets
program showing 1,000 rows. Run by scripts/bench-app inside a loopback-only namespace and a private Secret
Service; prints medians of each figure over the rounds. The sandbox's newest seeded call has 500 transcript
entries: bench_call_screen (Quillet's own libraries, driven like a user) opens it after the lists load, then calls
another agent while it stays open."""
from __future__ import annotations

import asyncio
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time
import wave

import aiohttp

REPO = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "sandbox"))
sys.path.insert(0, str(REPO / "bench"))
from kelvra_sandbox.processes import exported_values  # noqa: E402
from user_folders import fresh_user_folders  # noqa: E402

SANDBOX = str(REPO / "scripts" / "sandbox")
SCALE = 1000
# Qt's HTTP/1.1 connections per host.
CONNECTIONS = 6
# Avatars and the follow-up refresh arrive after the lists; the peak is read once they settled.
SETTLE_S = 2.0
# Full fetches Quillet's start-up asks for at once (the key read, activation of the
# application and of the window each ask); Quillet runs one and the plain client, for
# comparison, runs them all overlapping.
OVERLAPPING = 3
MARKS = ("window shown", "llms filled", "all lists filled")


def peak_kb(pid: int) -> int:
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    raise RuntimeError("no VmHWM")


def child_peak_kb(command: list[str], environment: dict) -> int:
    # Through /usr/bin/time: a child forked straight from this (large) Python
    # process would count the parent's pages it had before exec in its peak.
    measured = subprocess.run(["/usr/bin/time", "-f", "peak %M", *command], env=environment,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
    return int(measured.stderr.strip().splitlines()[-1].removeprefix("peak "))


def connections_of(pid: int, port: str) -> int:
    """Established TCP connections of the process to the port."""
    listed = subprocess.run(["ss", "-tnpH", "state", "established", "dport", f"= :{port}"], capture_output=True,
                            text=True, check=True).stdout
    return sum(f"pid={pid}," in line for line in listed.splitlines())


def run_quillet(quillet: str, environment: dict) -> dict:
    """Milliseconds from just before the process is made to each mark line read, and the peak memory."""
    started = time.monotonic()
    process = subprocess.Popen([quillet, "--base-url", environment["KELVRA_BASE_URL"],
                                "--media-url", environment["KELVRA_MEDIA_URL"]],
                               env=environment, stdout=subprocess.PIPE, text=True)
    figures: dict = {"agent list reads": 0}
    try:
        for line in process.stdout:
            # Start-up may begin more than one full fetch (activation); each costs the server time.
            if line.startswith("fetchAgents: Time elapsed"):
                figures["agent list reads"] += 1
            if line.startswith("bench: "):
                mark, in_app_ms = line.removeprefix("bench: ").rsplit(" ", 1)
                figures[mark] = (time.monotonic() - started) * 1000
                figures[mark + " (in app)"] = float(in_app_ms)
                if mark == "all lists filled":
                    port = environment["KELVRA_BASE_URL"].rsplit(":", 1)[1].split("/")[0]
                    figures["connections"] = connections_of(process.pid, port)
                    break
        if "all lists filled" not in figures:
            raise RuntimeError("quillet ended before its lists were filled")
        time.sleep(SETTLE_S)
        figures["peak kB"] = peak_kb(process.pid)
    finally:
        process.terminate()
        process.wait()
    return figures


def write_silence(path: pathlib.Path, seconds: int = 30) -> None:
    """A caller who says nothing: the agent's greeting is the call's first bubble."""
    with wave.open(str(path), "wb") as silence:
        silence.setnchannels(1)
        silence.setsampwidth(2)
        silence.setframerate(48000)
        silence.writeframes(bytes(2 * 48000 * seconds))


def run_call_screen(build: str, environment: dict, audio: pathlib.Path) -> dict:
    """Peak kB of Quillet with its lists loaded, then with the longest call of its call list open, then with a live
    call beside it."""
    measured = subprocess.run([f"{build}/bench/bench_call_screen", "--base-url", environment["KELVRA_BASE_URL"],
                               "--media-url", environment["KELVRA_MEDIA_URL"], "--mic", str(audio / "silence.wav"),
                               "--speaker", str(audio / "heard.wav")],
                              env=environment, capture_output=True, text=True, check=True)
    figures = {}
    for line in measured.stdout.splitlines():
        for name in ("lists loaded", "call screen", "live call", "bubbles"):
            if line.startswith(name + " "):
                figures[name] = int(line.removeprefix(name + " "))
    return figures


async def plain_client(base_url: str, key: str, fetches: int = 1) -> dict:
    """The requests Quillet's start-up makes over CONNECTIONS connections, ms to each list read: the LLM list
    (the sidebar's first segment) beside the requests Store.fetchAll makes, in its order. With fetches > 1, that
    many full fetches overlap on the same connections and the marks are those of the last one to finish."""
    started = time.monotonic()
    connector = aiohttp.TCPConnector(limit_per_host=CONNECTIONS)
    headers = {"Authorization": f"Bearer {key}"}
    async with aiohttp.ClientSession(base_url, connector=connector, headers=headers) as session:
        async def get(path: str, **params):
            async with session.get(path, params=params) as response:
                response.raise_for_status()
                return await response.json()

        figures = {}

        async def fetch_all() -> None:
            # Quillet's rows come from the list; it reads agent details after its lists, in the background.
            agents = await get("list-agents")
            figures["agents"] = len(agents)
            calls = await get("v2/list-calls", sort_order="descending", limit="100")
            figures["calls"] = len(calls)
            llms = await get("list-kelvra-llms")
            figures["llms"] = len(llms)
            figures["llms filled"] = (time.monotonic() - started) * 1000
            voices = await get("get-all-voices")
            figures["voices"] = len(voices)
            figures["all lists filled"] = (time.monotonic() - started) * 1000

        await asyncio.gather(get("list-kelvra-llms"), *(fetch_all() for _ in range(fetches)))
    return figures


def main(build: str, rounds: int) -> None:
    quillet = f"{build}/app/quillet"
    kelvra = f"{build}/tools/kelvra/kelvra"
    with tempfile.TemporaryDirectory() as folder:
        data = pathlib.Path(folder) / "sandbox"
        write_silence(pathlib.Path(folder) / "silence.wav")
        started = subprocess.run([SANDBOX, "start", "--data", str(data)], capture_output=True, text=True,
                                 check=True)
        sandbox = exported_values(started.stdout)
        environment = {**os.environ, **sandbox, "QT_QPA_PLATFORM": "offscreen"}
        try:
            subprocess.run([SANDBOX, "seed-scale", str(SCALE), "--data", str(data)], check=True)
            subprocess.run([kelvra, "login"], input=sandbox["KELVRA_API_KEY"], text=True, env=environment,
                           check=True, stdout=subprocess.DEVNULL)
            # Quillet reads its key from the keyring, as it does for a user.
            app_environment = {name: value for name, value in environment.items() if name != "KELVRA_API_KEY"}
            app_environment["QUILLET_BENCH"] = "1"
            ours, screens, plain, plain_overlapping = [], [], [], []
            # Every run a first start: nothing remembered (bench_call_screen leaves Quillet's place on the
            # call it opened), nothing cached.
            for _ in range(rounds):
                ours.append(run_quillet(quillet, {**app_environment, **fresh_user_folders(pathlib.Path(folder))}))
                screens.append(run_call_screen(build, {**app_environment, **fresh_user_folders(pathlib.Path(folder))},
                                               pathlib.Path(folder)))
                plain.append(asyncio.run(plain_client(sandbox["KELVRA_BASE_URL"], sandbox["KELVRA_API_KEY"])))
                plain_overlapping.append(asyncio.run(plain_client(sandbox["KELVRA_BASE_URL"],
                                                                  sandbox["KELVRA_API_KEY"], OVERLAPPING)))
            bare = [child_peak_kb([f"{build}/bench/bench_bare_list"],
                                  {**environment, **fresh_user_folders(pathlib.Path(folder))}) for _ in range(rounds)]
        finally:
            subprocess.run([SANDBOX, "stop", "--data", str(data)], check=False)

    def median(runs, key):
        return statistics.median(run[key] for run in runs)

    counts = plain[0]
    print(f"{rounds} round(s), medians; lists: {counts['agents']} agents, {counts['llms']} LLM configurations, "
          f"{counts['calls']} calls (newest 100 of the stored), {counts['voices']} voices; "
          f"plain client: aiohttp, {CONNECTIONS} connections")
    print("start-up, ms from process start (in brackets: from the application object, as Quillet prints it)")
    for mark in MARKS:
        line = f"  {mark:18} quillet {median(ours, mark):8.0f} ({median(ours, mark + ' (in app)'):.0f})"
        if mark in plain[0]:
            line += f"   plain client {median(plain, mark):8.0f}   ratio {median(ours, mark) / median(plain, mark):.2f}"
        print(line)
    print(f"  agent list reads by quillet until all lists filled: {[run['agent list reads'] for run in ours]}; "
          f"its connections to the sandbox then: {[run['connections'] for run in ours]}")
    overlapping = median(plain_overlapping, "all lists filled")
    print(f"  plain client making {OVERLAPPING} overlapping full fetches: all lists filled {overlapping:.0f}, "
          f"quillet's ratio to it {median(ours, 'all lists filled') / overlapping:.2f}")
    quillet_peak = statistics.median(run["peak kB"] for run in ours) / 1024
    screen_peak = median(screens, "call screen") / 1024
    bare_peak = statistics.median(bare) / 1024
    live_peak = median(screens, "live call") / 1024
    print("peak resident memory, MB")
    print(f"  bare QListView of 1,000 rows   {bare_peak:8.1f}")
    print(f"  quillet, lists loaded          {quillet_peak:8.1f}   ratio {quillet_peak / bare_peak:.2f}")
    print(f"  quillet, lists loaded, then a past call of {median(screens, 'bubbles'):.0f} bubbles open "
          f"{screen_peak:.1f}   ratio {screen_peak / bare_peak:.2f}   (bench_call_screen; its lists loaded "
          f"{median(screens, 'lists loaded') / 1024:.1f})")
    print(f"  then a live call with another agent beside it  {live_peak:.1f}   ratio {live_peak / bare_peak:.2f}")
    print(f"goals: all lists filled at most 1.2x the plain client, memory at most 2x the bare program")


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 3)
