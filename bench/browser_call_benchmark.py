"""The same call held by Quillet's window, by `kelvra call` and by a headless
Chromium tab on LiveKit's JavaScript client (bench/browser_call.py), against
one sandbox: each calls the greeting agent, publishes the same WAV (the tab
through Chromium's file-backed capture device) and holds the call SECONDS.
The tab runs twice a round: with the browser's default audio processing
(echo cancellation, noise suppression, gain control: the anchor the ratios
are to) and with all of it off. No sound server: the tab plays the agent
into Chromium's stand-in output, our clients into a file.

For each, of its whole process tree (Chromium's browser, zygote, renderer,
GPU, audio and network service processes; the window's and kelvra's one
process): the join time, CPU from the start to the end of the call, CPU in
the call (from "state: connected" to "state: disconnected", as a percentage
of one core) and peak private and anonymous memory in the call; then the
ratios to the tab's. Where the time in the call goes: the window's CPU by
thread and the tab's by process, and, where `perf` runs, one more window call
sampled by perf (by thread, by library, the hottest functions).

    browser_call_benchmark.py KELVRA WINDOW_BENCH SECONDS ROUNDS
Run by scripts/bench-browser-call inside a loopback-only network namespace
with a private Secret Service."""
from __future__ import annotations

import json
import os
import pathlib
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from collections import defaultdict
from typing import Iterable

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "sandbox"))
sys.path.insert(0, str(REPO / "bench"))
from browser_call import BrowserCall, process_tree, tree_cpu_seconds, tree_memory_kb  # noqa: E402
from kelvra_sandbox.processes import exported_values  # noqa: E402
from user_folders import fresh_user_folders  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def task_switches(pid: int, task: str) -> int:
    """How often the thread has given up the processor or been made to:
    about how often it wakes."""
    switches = 0
    try:
        with open(f"/proc/{pid}/task/{task}/status") as status:
            for line in status:
                if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                    switches += int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError):
        pass
    return switches


def thread_figures(pid: int) -> dict[str, tuple[float, int]]:
    """CPU seconds and context switches of the process's living threads,
    summed by thread name with its numbers folded ("webrtcbin0:ice" and
    "webrtcbin1:ice" are "webrtcbinN:ice")."""
    by_name: dict[str, list] = defaultdict(lambda: [0.0, 0])
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except FileNotFoundError:
        return {}
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/stat") as stat:
                text = stat.read()
        except (FileNotFoundError, ProcessLookupError):
            continue
        name = re.sub(r"\d+", "N", text[text.index("(") + 1:text.rindex(")")])
        fields = text.rsplit(")", 1)[1].split()
        by_name[name][0] += (int(fields[11]) + int(fields[12])) / TICK
        by_name[name][1] += task_switches(pid, task)
    return {name: (cpu, switches) for name, (cpu, switches) in by_name.items()}


def process_kind(pid: int) -> str:
    """Chromium's name for what a process of its tree is (--type, and a
    utility process's service), "browser" for the root."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            # Chromium rewrites its helpers' titles: the arguments then stand
            # in one string, apart by spaces.
            arguments = re.split(r"[\0 ]", cmdline.read().decode(errors="replace"))
    except (FileNotFoundError, ProcessLookupError):
        return "gone"
    kind = next((each.split("=", 1)[1] for each in arguments if each.startswith("--type=")), "browser")
    service = next((each.split("=", 1)[1] for each in arguments if each.startswith("--utility-sub-type=")), "")
    return f"{kind} ({service.split('.')[0]})" if service else kind


def process_figures(root: int) -> dict[str, tuple[float, int]]:
    """CPU seconds (with what each process has reaped) and context switches
    of the tree's processes, summed by the process's kind."""
    by_kind: dict[str, list] = defaultdict(lambda: [0.0, 0])
    for pid in process_tree(root):
        try:
            with open(f"/proc/{pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            tasks = os.listdir(f"/proc/{pid}/task")
        except (FileNotFoundError, ProcessLookupError):
            continue
        figures = by_kind[process_kind(pid)]
        figures[0] += sum(int(field) for field in fields[11:15]) / TICK
        figures[1] += sum(task_switches(pid, task) for task in tasks)
    return {kind: (cpu, switches) for kind, (cpu, switches) in by_kind.items()}


def measure(pid: int, lines: Iterable[str], breakdown) -> dict:
    """Follows one client's state lines; samples its tree's memory every
    100 ms and reads its tree's CPU, and `breakdown(pid)`, as the call
    connects and as it ends."""
    peak_private = peak_anonymous = 0
    in_call, ended = threading.Event(), threading.Event()

    def sample() -> None:
        nonlocal peak_private, peak_anonymous
        while not ended.wait(0.1):
            if in_call.is_set():
                anonymous, private = tree_memory_kb(pid)
                peak_private, peak_anonymous = max(peak_private, private), max(peak_anonymous, anonymous)

    sampler = threading.Thread(target=sample)
    sampler.start()
    requested = connected = disconnected = None
    said = []
    try:
        for line in lines:
            line = line.strip()
            said.append(line)
            if line == "state: connecting" and requested is None:
                requested = time.monotonic()
            elif line == "state: connected" and connected is None:
                connected = time.monotonic()
                cpu_connected, parts_connected = tree_cpu_seconds(pid), breakdown(pid)
                in_call.set()
            elif line == "state: disconnected" and connected is not None:
                disconnected = time.monotonic()
                cpu_disconnected, parts_disconnected = tree_cpu_seconds(pid), breakdown(pid)
                in_call.clear()
                break
    finally:
        ended.set()
        sampler.join()
    if disconnected is None or requested is None:
        raise RuntimeError("the call did not connect and end: " + " | ".join(said[-10:]))
    held = disconnected - connected
    # Per second of the call: % of a core, and wake-ups. A thread or process
    # that ended in the call is left out here (its time is in the total):
    # its group can only show less.
    parts = {name: (max(0.0, 100 * (cpu - parts_connected.get(name, (0.0, 0))[0]) / held),
                    max(0.0, (switches - parts_connected.get(name, (0.0, 0))[1]) / held))
             for name, (cpu, switches) in parts_disconnected.items()}
    return {"join": connected - requested, "to_end_cpu": cpu_disconnected,
            "call_cpu_percent": 100 * (cpu_disconnected - cpu_connected) / held,
            "private_mb": peak_private / 1024, "anonymous_mb": peak_anonymous / 1024,
            "parts": parts,
            "said": said}


def run_program(command: list[str], environment: dict, breakdown=thread_figures) -> dict:
    errors = tempfile.TemporaryFile(mode="w+")
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=errors, text=True, env=environment)
    try:
        result = measure(process.pid, process.stdout, breakdown)
    except RuntimeError as error:
        process.kill()
        process.wait()
        errors.seek(0)
        raise SystemExit(f"{command[0]} failed: {error}\n{errors.read()[-2000:]}") from None
    process.stdout.read()
    if process.wait(timeout=60) != 0:
        errors.seek(0)
        raise SystemExit(f"{command[0]} exited with {process.returncode}:\n{errors.read()[-2000:]}")
    errors.close()
    return result


def run_browser(agent: str, seconds: str, microphone: pathlib.Path, environment: dict, processing: bool) -> dict:
    with BrowserCall(agent, float(seconds), processing=processing, input_wav=str(microphone),
                     environment=environment) as call:
        try:
            return measure(call.process.pid, call.lines(), process_figures)
        except RuntimeError as error:
            raise SystemExit(f"the browser's call failed: {error}") from None


def perf_profile(window_command: list[str], environment: dict, folder: pathlib.Path) -> str:
    """One more window call, sampled by perf from "state: connected" to
    "state: disconnected": where its time goes, by thread, by library and by
    function."""
    data = folder / "window.perf"
    process = subprocess.Popen(window_command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                               env=environment)
    recorder = None
    for line in process.stdout:
        if line.strip() == "state: connected":
            recorder = subprocess.Popen(["perf", "record", "-q", "-e", "cpu-clock", "-F", "499", "-g",
                                         "-p", str(process.pid), "-o", str(data)],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elif line.strip() == "state: disconnected" and recorder:
            recorder.send_signal(signal.SIGINT)
            recorder.wait(timeout=60)
    process.wait()
    if not recorder or not data.exists():
        return "perf recorded nothing"
    report = []
    for sort, limit in (("comm", 15), ("dso", 15), ("dso,sym", 30)):
        shown = subprocess.run(["perf", "report", "-i", str(data), "--stdio", "--no-children", "-g", "none",
                                "--percent-limit", "0.7", "--sort", sort],
                               capture_output=True, text=True).stdout
        rows = [row for row in shown.splitlines() if row.strip() and not row.startswith("#")][:limit]
        report.append(f"  by {sort}:\n" + "\n".join("    " + row.strip() for row in rows))
    data.unlink()
    return "\n".join(report)


def main(kelvra: str, window: str, seconds: str, rounds: int) -> None:
    with tempfile.TemporaryDirectory() as folder_name:
        folder = pathlib.Path(folder_name)
        data = folder / "sandbox"
        started = subprocess.run([str(REPO / "scripts" / "sandbox"), "start", "--data", str(data)],
                                 capture_output=True, text=True, check=True)
        environment = {**os.environ, **exported_values(started.stdout), "ASAN_OPTIONS": "detect_leaks=0"}
        # No sound server: each plays the agent into nothing (kelvra and the
        # window into a file, Chromium into its stand-in output).
        environment.pop("PULSE_SERVER", None)
        profile = ""
        try:
            microphone = folder / "phrase.wav"
            subprocess.run(["espeak-ng", "-v", "en-us", "-w", str(microphone),
                            "hello can you hear me, I would like to book an appointment"], check=True)
            agents = json.loads(subprocess.run([kelvra, "list-agents"], capture_output=True, text=True,
                                               env=environment, check=True).stdout)
            agent = next((each["agent_id"] for each in agents if each["agent_name"] == "Northwind Support"),
                         agents[0]["agent_id"])
            subprocess.run([kelvra, "login"], input=environment["KELVRA_API_KEY"], text=True, env=environment,
                           check=True, capture_output=True)
            speaker = str(folder / "heard.wav")

            def window_command(workbench: str) -> tuple[list[str], dict]:
                return ([window, "--base-url", environment["KELVRA_BASE_URL"], "--media-url",
                         environment["KELVRA_MEDIA_URL"], "--mic", str(microphone), "--speaker", speaker],
                        {**environment, "QT_QPA_PLATFORM": "offscreen", "QUILLET_BENCH_SECONDS": seconds,
                         "QUILLET_BENCH_WORKBENCH": workbench, **fresh_user_folders(folder)})

            clients = {
                "kelvra call": lambda: run_program(
                    [kelvra, "call", agent, "--mic", str(microphone), "--seconds", seconds, "--speaker", speaker],
                    {**environment, **fresh_user_folders(folder)}),
                "window, call screen": lambda: run_program(*window_command("off")),
                "window, workbench shown": lambda: run_program(*window_command("on")),
                "Chromium tab": lambda: run_browser(agent, seconds, microphone, environment, True),
                "Chromium tab, processing off": lambda: run_browser(agent, seconds, microphone, environment, False),
            }
            runs: dict[str, list[dict]] = {name: [] for name in clients}
            names = list(clients)
            for round_ in range(rounds):
                # Each takes every place in turn: none gains from going first.
                for name in names[round_ % len(names):] + names[:round_ % len(names)]:
                    result = clients[name]()
                    runs[name].append(result)
                    print(f"round {round_ + 1}, {name}: {result['call_cpu_percent']:.1f} % of a core in the call, "
                          f"{result['private_mb']:.1f} MB private", flush=True)
                    if name.startswith("Chromium tab"):
                        print("  the page said: " + " | ".join(line for line in result["said"]
                                                               if line.startswith(("input", "media", "published"))),
                              flush=True)
            if shutil.which("perf") and subprocess.run(["perf", "stat", "-e", "cpu-clock", "true"],
                                                       capture_output=True).returncode == 0:
                profile = perf_profile(*window_command("off"), folder)
        finally:
            subprocess.run([str(REPO / "scripts" / "sandbox"), "stop", "--data", str(data)], check=False)

    def median(name: str, key: str) -> float:
        return statistics.median(run[key] for run in runs[name])

    browser = "Chromium tab"
    print()
    print(f"{rounds} round(s), {seconds} s calls, medians; whole process trees; ratios to the Chromium tab")
    print(f"{'':30}{'join (s)':>9}{'CPU to end (s)':>16}{'ratio':>7}{'CPU in call (% core)':>22}{'ratio':>7}"
          f"{'private in call (MB)':>22}{'ratio':>7}{'anonymous in call (MB)':>24}{'ratio':>7}")
    for name in runs:
        figures = [median(name, key) for key in ("to_end_cpu", "call_cpu_percent", "private_mb", "anonymous_mb")]
        ratios = [figure / median(browser, key) for figure, key in
                  zip(figures, ("to_end_cpu", "call_cpu_percent", "private_mb", "anonymous_mb"))]
        print(f"{name:30}{median(name, 'join'):>9.2f}{figures[0]:>16.2f}{ratios[0]:>7.2f}{figures[1]:>22.2f}"
              f"{ratios[1]:>7.2f}{figures[2]:>22.1f}{ratios[2]:>7.3f}{figures[3]:>24.1f}{ratios[3]:>7.3f}")

    def parts(name: str, what: str) -> None:
        cpu: dict[str, list[float]] = defaultdict(list)
        wakes: dict[str, list[float]] = defaultdict(list)
        for run in runs[name]:
            for part, (share, switches) in run["parts"].items():
                cpu[part].append(share)
                wakes[part].append(switches)
        total = median(name, "call_cpu_percent")
        print(f"\n{name}: the call's {total:.2f} % of a core by {what} (medians; those of 0.3 % and more)")
        print(f"  {'':40}{'% core':>8}{'wake-ups/s':>12}")
        shown = 0.0
        for part in sorted(cpu, key=lambda each: -statistics.median(cpu[each])):
            share = statistics.median(cpu[part])
            if share >= 0.3:
                shown += share
                print(f"  {part:40}{share:>8.2f}{statistics.median(wakes[part]):>12.0f}")
        print(f"  {'the rest (smaller, or ended in the call)':40}{total - shown:>8.2f}"
              f"{sum(statistics.median(wakes[part]) for part in cpu if statistics.median(cpu[part]) < 0.3):>12.0f}")

    parts("window, call screen", "thread")
    parts(browser, "process")
    parts("Chromium tab, processing off", "process")
    if profile:
        print("\nwindow, call screen, one more call sampled by perf (cpu-clock, 499 Hz), in the call:")
        print(profile)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]))
