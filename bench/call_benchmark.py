"""Our call client (kelvra call) against LiveKit's official Python SDK, side
by side against one sandbox: each joins a call with the same agent, publishes
the same WAV and stays the same time. Reports join time, CPU seconds and peak
memory of each (the resident set, and its anonymous part: what the process
allocates, without its libraries' pages), and the ratios ours/theirs.

Then Quillet's whole window holding the same call (bench_window_call) against
`kelvra call`: CPU per second of the call (from "state: connected" to
"state: disconnected") and peak anonymous memory in it, on the call screen with
its meters, connection details and event inspector shown, and without them.

Last, CALLS calls of 10 s in a row from one window (none with CALLS 0): its
anonymous memory, threads and descriptors after each, and the CPU each call
took, against the early calls'.

    call_benchmark.py KELVRA_BINARY WINDOW_BENCH_BINARY SECONDS ROUNDS [CALLS]
Run by scripts/bench-call inside a loopback-only network namespace with a
private Secret Service."""
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import threading
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "sandbox"))
sys.path.insert(0, str(REPO / "bench"))
from kelvra_sandbox.processes import exported_values  # noqa: E402
from user_folders import fresh_user_folders  # noqa: E402
PYTHON = REPO / ".venv" / "bin" / "python"


def anonymous_kb(pid: int) -> int:
    """The process's anonymous resident memory (heap, stacks, written data;
    not the pages of its libraries and files), in kB."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("RssAnon:"):
                    return int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError):
        pass
    return 0


# Makes the elements every WebRTC call on GStreamer needs (the DTLS
# certificate, SRTP, libnice through webrtcbin) and stops: the media stack's
# share of a call's resident memory.
MEDIA_ELEMENTS = ["gst-launch-1.0", "-q", "fakesrc", "num-buffers=1", "!", "dtlsdec", "connection-id=bench", "!",
                  "fakesink", "fakesrc", "num-buffers=1", "!", "srtpenc", "!", "fakesink", "webrtcbin"]


def peak_of(command: list[str], environment: dict) -> float:
    """Peak resident memory of a short command, in MB, whatever its exit."""
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=environment)
    _, _, usage = os.wait4(process.pid, 0)
    return usage.ru_maxrss / 1024


def cpu_seconds(pid: int) -> float:
    """User and system CPU time the process has used so far."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run_measured(command: list[str], environment: dict) -> dict:
    """Runs one client to its end. Join time: from its "state: connecting"
    line (printed as it sends create-web-call) to its "state: connected"
    line; start-up: from the process start to "state: connected". CPU and
    peak memory (resident set) from the kernel's accounting of the whole
    process; peak anonymous memory sampled every 100 ms. In the call (from
    "state: connected" to "state: disconnected", or the end): CPU time over
    wall time, as a percentage of one core, and the peak anonymous memory
    (what the window does after the call, building the next screen, is not
    the call's)."""
    spawned = time.monotonic()
    errors = tempfile.TemporaryFile(mode="w+")
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=errors, text=True, env=environment)
    peak_anonymous = peak_in_call = 0
    in_call = threading.Event()
    ended = threading.Event()

    # Reads /proc only: the process is reaped by wait4 below, which wants
    # its resource usage (a poll here could reap it first).
    def sample() -> None:
        nonlocal peak_anonymous, peak_in_call
        while not ended.wait(0.1):
            anonymous = anonymous_kb(process.pid)
            peak_anonymous = max(peak_anonymous, anonymous)
            if in_call.is_set():
                peak_in_call = max(peak_in_call, anonymous)

    sampler = threading.Thread(target=sample)
    sampler.start()
    requested = connected = disconnected = None
    cpu_connected = cpu_disconnected = 0.0
    for line in process.stdout:
        if line.strip() == "state: connecting" and requested is None:
            requested = time.monotonic()
        if line.strip() == "state: connected" and connected is None:
            connected = time.monotonic()
            cpu_connected = cpu_seconds(process.pid)
            in_call.set()
        if line.strip() == "state: disconnected" and disconnected is None:
            disconnected = time.monotonic()
            cpu_disconnected = cpu_seconds(process.pid)
            in_call.clear()
    _, status, usage = os.wait4(process.pid, 0)
    ended.set()
    sampler.join()
    if status != 0 or requested is None or connected is None:
        errors.seek(0)
        said = errors.read()[-2000:]
        raise SystemExit(f"{command[0]} failed (status {status}, connected: {connected is not None}):\n{said}")
    errors.close()
    cpu = usage.ru_utime + usage.ru_stime
    if disconnected is None:
        disconnected, cpu_disconnected = time.monotonic(), cpu
    return {"join": connected - requested, "launch": connected - spawned,
            "cpu": cpu, "peak_mb": usage.ru_maxrss / 1024, "anonymous_mb": peak_anonymous / 1024,
            "call_anonymous_mb": peak_in_call / 1024,
            "call_cpu_percent": 100 * (cpu_disconnected - cpu_connected) / (disconnected - connected)}


def calls_in_a_row(window: list[str], environment: dict, count: int) -> list[dict]:
    """Runs `count` 10-s calls from one window; answers each call's line
    (cpu, anonymous, threads, descriptors, heap in use)."""
    process = subprocess.run(window, env={**environment, "QUILLET_BENCH_CALLS": str(count),
                                          "QUILLET_BENCH_SECONDS": "10", "QUILLET_BENCH_WORKBENCH": "on"},
                             capture_output=True, text=True)
    calls = []
    for line in process.stdout.splitlines():
        if line.startswith("call "):
            fields = line.replace(",", "").split()
            calls.append({"cpu": float(fields[3]), "anonymous_kb": int(fields[6]), "threads": int(fields[9]),
                          "descriptors": int(fields[11]), "heap_kb": int(fields[15])})
    if process.returncode != 0 or len(calls) != count:
        if calls:
            report_calls_in_a_row(calls)
        raise SystemExit(f"the window's calls in a row failed (status {process.returncode}, {len(calls)} of "
                         f"{count} calls):\n{process.stderr[-2000:]}")
    return calls


def report_calls_in_a_row(calls: list[dict]) -> None:
    print(f"{len(calls)} calls of 10 s in a row from one window (after each, once settled)")
    print(f"{'call':>6}{'CPU (s)':>10}{'anonymous (MB)':>16}{'heap in use (MB)':>18}{'threads':>9}"
          f"{'descriptors':>13}")
    for number, call in enumerate(calls, 1):
        print(f"{number:>6}{call['cpu']:>10.2f}{call['anonymous_kb'] / 1024:>16.1f}{call['heap_kb'] / 1024:>18.1f}"
              f"{call['threads']:>9}{call['descriptors']:>13}")
    if len(calls) >= 21:
        for key, label in (("anonymous_kb", "anonymous memory"), ("heap_kb", "heap in use")):
            fifth, last = calls[4][key], calls[-1][key]
            print(f"{label} after the last call / after the 5th: {last / fifth:.3f} ({last / 1024:.1f} MB / "
                  f"{fifth / 1024:.1f} MB)")
        early = statistics.mean(call["cpu"] for call in calls[1:11])
        late = statistics.mean(call["cpu"] for call in calls[-10:])
        print(f"CPU per call, last ten / 2nd to 11th: {late / early:.3f} ({late:.2f} s / {early:.2f} s)")
    for key in ("threads", "descriptors"):
        values = [call[key] for call in calls]
        print(f"{key} after each call: first {values[0]}, min {min(values)}, max {max(values)}, last {values[-1]}")


def main(kelvra: str, window: str, seconds: str, rounds: int, calls: int) -> None:
    with tempfile.TemporaryDirectory() as folder:
        data = pathlib.Path(folder) / "sandbox"
        started = subprocess.run([str(REPO / "scripts" / "sandbox"), "start", "--data", str(data)],
                                 capture_output=True, text=True, check=True)
        environment = {**os.environ, **exported_values(started.stdout),
                       "ASAN_OPTIONS": "detect_leaks=0"}
        try:
            microphone = pathlib.Path(folder) / "phrase.wav"
            subprocess.run(["espeak-ng", "-v", "en-us", "-w", str(microphone),
                            "hello can you hear me, I would like to book an appointment"], check=True)
            agents = json.loads(subprocess.run([kelvra, "list-agents"], capture_output=True, text=True,
                                               env=environment, check=True).stdout)
            floors = {"kelvra list-agents (Qt, REST, no media)": peak_of([kelvra, "list-agents"], environment),
                      "GStreamer's DTLS, SRTP and webrtcbin elements alone": peak_of(MEDIA_ELEMENTS, environment)}
            # The agent whose LLM greets the caller: the one the window calls.
            agent = next((each["agent_id"] for each in agents if each["agent_name"] == "Northwind Support"),
                         agents[0]["agent_id"])
            subprocess.run([kelvra, "login"], input=environment["KELVRA_API_KEY"], text=True, env=environment,
                           check=True, capture_output=True)
            speaker = str(pathlib.Path(folder) / "heard.wav")
            ours, theirs, shown, hidden, series = [], [], [], [], []
            for round_ in range(rounds):
                ours.append(run_measured([kelvra, "call", agent, "--mic", str(microphone), "--seconds", seconds,
                                          "--speaker", speaker],
                                         {**environment, **fresh_user_folders(pathlib.Path(folder))}))
                theirs.append(run_measured([str(PYTHON), str(REPO / "bench" / "python_call_client.py"), agent,
                                            str(microphone), seconds], environment))
                # Each goes first in every other round: neither gains from its place.
                windows = ((shown, "on"), (hidden, "off"))
                for runs, workbench in windows if round_ % 2 == 0 else reversed(windows):
                    runs.append(run_measured(
                        [window, "--base-url", environment["KELVRA_BASE_URL"], "--media-url",
                         environment["KELVRA_MEDIA_URL"], "--mic", str(microphone), "--speaker", speaker],
                        {**environment, "QT_QPA_PLATFORM": "offscreen", "QUILLET_BENCH_SECONDS": seconds,
                         "QUILLET_BENCH_WORKBENCH": workbench, **fresh_user_folders(pathlib.Path(folder))}))
            if calls:
                series = calls_in_a_row(
                    [window, "--base-url", environment["KELVRA_BASE_URL"], "--media-url",
                     environment["KELVRA_MEDIA_URL"], "--mic", str(microphone), "--speaker", speaker],
                    {**environment, "QT_QPA_PLATFORM": "offscreen",
                     **fresh_user_folders(pathlib.Path(folder))}, calls)
        finally:
            subprocess.run([str(REPO / "scripts" / "sandbox"), "stop", "--data", str(data)], check=False)

    if series:
        report_calls_in_a_row(series)
        print()
    if not rounds:
        return
    print("peak memory of the parts, for context:")
    for label, peak in floors.items():
        print(f"  {label}: {peak:.2f} MB")

    def median(runs, key):
        return statistics.median(run[key] for run in runs)

    print(f"{rounds} round(s), {seconds} s calls, medians")
    print(f"{'':26}{'ours (kelvra call)':>20}{'Python SDK':>14}{'ratio':>8}")
    for key, label, unit in (("join", "join time", "s"), ("launch", "start to connected", "s"),
                             ("cpu", "CPU time", "s"), ("peak_mb", "peak memory", "MB"),
                             ("anonymous_mb", "peak anonymous memory", "MB")):
        a, b = median(ours, key), median(theirs, key)
        print(f"{label + ' (' + unit + ')':26}{a:>20.2f}{b:>14.2f}{a / b:>8.2f}")

    print()
    print("Quillet's window holding the same call, against kelvra call (medians)")
    bare_cpu, bare_memory = median(ours, "call_cpu_percent"), median(ours, "call_anonymous_mb")
    print(f"{'':44}{'CPU in call (% core)':>22}{'ratio':>8}{'peak anon in call (MB)':>24}{'ratio':>8}"
          f"{'peak anon, whole run (MB)':>27}")
    rows = (("kelvra call", ours), ("window, meters, details, inspector shown", shown),
            ("window, call screen without them", hidden))
    for label, runs in rows:
        cpu, memory = median(runs, "call_cpu_percent"), median(runs, "call_anonymous_mb")
        print(f"{label:44}{cpu:>22.2f}{cpu / bare_cpu:>8.2f}{memory:>24.1f}{memory / bare_memory:>8.2f}"
              f"{median(runs, 'anonymous_mb'):>27.1f}")
    on_cpu, off_cpu = median(shown, "call_cpu_percent"), median(hidden, "call_cpu_percent")
    on_memory, off_memory = median(shown, "call_anonymous_mb"), median(hidden, "call_anonymous_mb")
    print(f"meters, details and inspector shown / not shown: CPU {on_cpu / off_cpu:.2f}, "
          f"peak anonymous memory in the call {on_memory / off_memory:.2f}")

if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]) if len(sys.argv) > 5 else 0)
