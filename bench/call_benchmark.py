"""Our call client (kelvra call) against LiveKit's official Python SDK, side
by side against one sandbox: each joins a call with the same agent, publishes
the same WAV and stays the same time. Reports join time, CPU seconds and peak
memory of each, and the ratios ours/theirs.

    call_benchmark.py KELVRA_BINARY SECONDS ROUNDS
Run by scripts/bench-call inside a loopback-only network namespace."""
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
PYTHON = REPO / ".venv" / "bin" / "python"


def run_measured(command: list[str], environment: dict) -> dict:
    """Runs one client to its end. Join time: from its "state: connecting"
    line (printed as it sends create-web-call) to its "state: connected"
    line; start-up: from the process start to "state: connected". CPU and
    peak memory from the kernel's accounting of the whole process."""
    spawned = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                               env=environment)
    requested = connected = None
    for line in process.stdout:
        if line.strip() == "state: connecting" and requested is None:
            requested = time.monotonic()
        if line.strip() == "state: connected" and connected is None:
            connected = time.monotonic()
    _, status, usage = os.wait4(process.pid, 0)
    if status != 0 or requested is None or connected is None:
        raise SystemExit(f"{command[0]} failed (status {status}, connected: {connected is not None})")
    return {"join": connected - requested, "launch": connected - spawned,
            "cpu": usage.ru_utime + usage.ru_stime, "peak_mb": usage.ru_maxrss / 1024}


def main(kelvra: str, seconds: str, rounds: int) -> None:
    with tempfile.TemporaryDirectory() as folder:
        data = pathlib.Path(folder) / "sandbox"
        started = subprocess.run([str(REPO / "scripts" / "sandbox"), "start", "--data", str(data)],
                                 capture_output=True, text=True, check=True)
        environment = {**os.environ, **dict(line.split("=", 1) for line in started.stdout.splitlines()),
                       "ASAN_OPTIONS": "detect_leaks=0"}
        try:
            microphone = pathlib.Path(folder) / "phrase.wav"
            subprocess.run(["espeak-ng", "-v", "en-us", "-w", str(microphone),
                            "hello can you hear me, I would like to book an appointment"], check=True)
            agents = json.loads(subprocess.run([kelvra, "list-agents"], capture_output=True, text=True,
                                               env=environment, check=True).stdout)
            agent = agents[0]["agent_id"]
            ours, theirs = [], []
            for _ in range(rounds):
                ours.append(run_measured([kelvra, "call", agent, "--mic", str(microphone), "--seconds", seconds,
                                          "--speaker", str(pathlib.Path(folder) / "heard.wav")], environment))
                theirs.append(run_measured([str(PYTHON), str(REPO / "bench" / "python_call_client.py"), agent,
                                            str(microphone), seconds], environment))
        finally:
            subprocess.run([str(REPO / "scripts" / "sandbox"), "stop", "--data", str(data)], check=False)

    def median(runs, key):
        return statistics.median(run[key] for run in runs)

    print(f"{rounds} round(s), {seconds} s calls, medians")
    print(f"{'':22}{'ours (kelvra call)':>20}{'Python SDK':>14}{'ratio':>8}")
    for key, label, unit in (("join", "join time", "s"), ("launch", "start to connected", "s"),
                             ("cpu", "CPU time", "s"), ("peak_mb", "peak memory", "MB")):
        a, b = median(ours, key), median(theirs, key)
        print(f"{label + ' (' + unit + ')':22}{a:>20.2f}{b:>14.2f}{a / b:>8.2f}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]))
