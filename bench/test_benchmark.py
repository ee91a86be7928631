"""`kelvra test` against `kelvra call`, against one sandbox: one scenario
call's CPU time and peak anonymous memory (what the process allocates, the
private part of its resident set) against `kelvra call` holding a call of the
same length speaking the same sentence; ten scenario calls at once from one
process against one; and fifty in a row from one process, its resident
memory, threads and open descriptors after the fifth and after the fiftieth.

    test_benchmark.py KELVRA_BINARY [CALLS_IN_A_ROW]
Run by scripts/bench-test inside a loopback-only network namespace."""
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import threading

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "sandbox"))
sys.path.insert(0, str(REPO / "bench"))
from call_benchmark import anonymous_kb  # noqa: E402
from kelvra_sandbox.processes import exported_values  # noqa: E402

SENTENCE = "Hello, my internet has been slow since yesterday evening."


def process_facts(pid: int) -> dict:
    """Resident and anonymous memory (MB), threads and open descriptors now."""
    facts = {"rss_mb": 0.0, "anonymous_mb": 0.0, "threads": 0, "fds": 0}
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    facts["rss_mb"] = int(line.split()[1]) / 1024
                elif line.startswith("RssAnon:"):
                    facts["anonymous_mb"] = int(line.split()[1]) / 1024
                elif line.startswith("Threads:"):
                    facts["threads"] = int(line.split()[1])
        facts["fds"] = len(os.listdir(f"/proc/{pid}/fd"))
    except (FileNotFoundError, ProcessLookupError):
        pass
    return facts


def measured(command: list[str], environment: dict, on_line=None) -> dict:
    """Runs `command` to its end: its CPU seconds (kernel accounting), peak
    anonymous memory sampled every 50 ms, and what `on_line(line, pid)`
    collected from its standard output."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                               env=environment)
    peak = 0
    ended = threading.Event()

    def sample() -> None:
        nonlocal peak
        while not ended.wait(0.05):
            peak = max(peak, anonymous_kb(process.pid))

    sampler = threading.Thread(target=sample)
    sampler.start()
    for line in process.stdout:
        if on_line:
            on_line(line, process.pid)
    _, status, usage = os.wait4(process.pid, 0)
    ended.set()
    sampler.join()
    return {"status": os.waitstatus_to_exitcode(status), "cpu": usage.ru_utime + usage.ru_stime,
            "peak_anonymous_mb": peak / 1024}


def main(kelvra: str, in_a_row: int) -> None:
    with tempfile.TemporaryDirectory() as folder:
        work = pathlib.Path(folder)
        data = work / "sandbox"
        started = subprocess.run([str(REPO / "scripts" / "sandbox"), "start", "--data", str(data)],
                                 capture_output=True, text=True, check=True)
        environment = {**os.environ, **exported_values(started.stdout), "XDG_DATA_HOME": str(work / "data"),
                       "XDG_CACHE_HOME": str(work / "cache")}
        try:
            scenario = work / "one.yaml"
            scenario.write_text("quillet_scenario: 1\nname: one\nagent_name: Northwind Support\nturns:\n"
                                f"  - say: {SENTENCE}\n    expect:\n      reply_contains: [you said]\n")
            durations = []

            def duration(line: str, _pid: int) -> None:
                if line.startswith("{"):
                    durations.append(json.loads(line)["duration_s"])

            # The first run synthesizes the sentence into the cache; the
            # figures are of the next ones, as a developer's repeated runs.
            measured([kelvra, "test", str(scenario), "--json"], environment, duration)
            ours = [measured([kelvra, "test", str(scenario), "--json"], environment, duration) for _ in range(3)]
            call_seconds = max(durations[1:])
            # The same sentence, after the greeting, for as long as the scenario's call.
            microphone = work / "caller.wav"
            subprocess.run(["espeak-ng", "-w", str(work / "said.wav"), SENTENCE], check=True)
            subprocess.run(["sox", str(work / "said.wav"), "-r", "48000", str(microphone), "pad", "6", "0"],
                           check=True)
            agents = json.loads(subprocess.run([kelvra, "list-agents"], capture_output=True, text=True,
                                               env=environment, check=True).stdout)
            agent = next(each["agent_id"] for each in agents if each["agent_name"] == "Northwind Support")
            theirs = [measured([kelvra, "call", agent, "--mic", str(microphone), "--speaker", "/dev/null",
                                "--seconds", str(round(call_seconds + 0.5))], environment) for _ in range(3)]
            ten = measured([kelvra, "test", str(scenario), "--repeat", "10", "--parallel", "10", "--json"],
                           environment)
            series = []

            def after_each(line: str, pid: int) -> None:
                if line.startswith("{"):
                    series.append({**process_facts(pid), "passed": json.loads(line)["passed"]})

            row = measured([kelvra, "test", str(scenario), "--repeat", str(in_a_row), "--json"], environment,
                           after_each) if in_a_row else None
        finally:
            subprocess.run([str(REPO / "scripts" / "sandbox"), "stop", "--data", str(data)], check=False)

    def median(runs, key):
        return sorted(run[key] for run in runs)[len(runs) // 2]

    one_cpu, one_peak = median(ours, "cpu"), median(ours, "peak_anonymous_mb")
    call_cpu, call_peak = median(theirs, "cpu"), median(theirs, "peak_anonymous_mb")
    print(f"one call of {call_seconds:.1f} s, medians of 3")
    print(f"  kelvra test: {one_cpu:.2f} s CPU, peak anonymous {one_peak:.1f} MB")
    print(f"  kelvra call: {call_cpu:.2f} s CPU, peak anonymous {call_peak:.1f} MB")
    print(f"  ratio: CPU {one_cpu / call_cpu:.2f}x, memory {one_peak / call_peak:.2f}x")
    print(f"ten at once (exit {ten['status']}): {ten['cpu']:.2f} s CPU = {ten['cpu'] / one_cpu:.2f}x one call; "
          f"peak anonymous {ten['peak_anonymous_mb']:.1f} MB, bound one + 9 x 0.6 = {one_peak * 6.4:.1f} MB")
    if row:
        fifth, last = series[4], series[-1]
        print(f"{len(series)} in a row (exit {row['status']}, {sum(r['passed'] for r in series)} passed):")
        for label, facts in (("after the 5th", fifth), (f"after the {len(series)}th", last)):
            print(f"  {label}: resident {facts['rss_mb']:.1f} MB, anonymous {facts['anonymous_mb']:.1f} MB, "
                  f"{facts['threads']} threads, {facts['fds']} descriptors")
        print(f"  resident growth: {100 * (last['rss_mb'] / fifth['rss_mb'] - 1):+.1f} %")


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 50)
