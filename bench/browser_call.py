"""A headless Chromium tab holding one sandbox call on LiveKit's JavaScript
client (bench/browser/page.js): the browser a user would otherwise call the
agent from, measured beside our clients by the call and echo benchmarks.

A small server on 127.0.0.1 serves the page and the client's ES module from
bench/browser/node_modules (scripts/bootstrap-browser installs them), and
stands for the web page's back end: the page asks it for a web call, and it
creates one through the sandbox's REST API with the API key, which never
reaches the page, and answers the room's URL and access token. The page
reports each step back (POST /report), one line each, as `kelvra call` prints
them: "state: connecting", "state: connected", "state: disconnected" (for
each call, when it makes several one after the other), then "done"; or
"error: WHAT".

The microphone is either a WAV file (Chromium's file-backed capture device,
played once, then silence: the same input `kelvra call --mic` takes) or a
device of the sound server that PULSE_SERVER names, chosen by its label; the
browser's echo cancellation, noise suppression and gain control are left on
(its defaults) or all turned off. The agent is played to the sound server's
default sink.

As a command (prints the lines, exits 0 once the calls have ended):
    browser_call.py AGENT_ID SECONDS [--calls N] [--processing off] [--input LABEL | --input-wav FILE]
with KELVRA_BASE_URL, KELVRA_MEDIA_URL and KELVRA_API_KEY from the sandbox.
As a module: `with BrowserCall(...) as call:` then `call.lines()` and
`call.process` (the browser's root process; tree_cpu_seconds() and
tree_memory_kb() read its whole process tree) and `call.call_ids`."""
from __future__ import annotations

import argparse
import http.server
import json
import os
import pathlib
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import urllib.parse
import urllib.request
from typing import Iterator

PAGE = pathlib.Path(__file__).resolve().parent / "browser"
CLIENT_MODULE = PAGE / "node_modules" / "livekit-client" / "dist" / "livekit-client.esm.mjs"
# What the server answers, by path: nothing else is served.
FILES = {"/": (PAGE / "index.html", "text/html"), "/page.js": (PAGE / "page.js", "text/javascript"),
         "/livekit-client.esm.mjs": (CLIENT_MODULE, "text/javascript")}
# The longest a page's report line is kept, and the longest body read.
LINE_LIMIT = 2000
BODY_LIMIT = 64 * 1024
LINE_TIMEOUT_S = 60.0


def chromium_path() -> str:
    found = os.environ.get("CHROMIUM") or shutil.which("chromium")
    if not found:
        raise SystemExit("no chromium on PATH (scripts/bootstrap-browser installs Debian's)")
    return found


def chromium_flags(profile: pathlib.Path, input_wav: str | None) -> list[str]:
    """Headless, no GPU, no first-run work and no connection of its own (the
    machine reaches only loopback); the page may use the microphone and play
    sound without a click, as if its user had allowed and clicked."""
    flags = ["--headless", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
             "--disable-background-networking", "--disable-component-update", "--disable-sync", "--disable-quic",
             "--disable-extensions", "--password-store=basic", f"--user-data-dir={profile}",
             "--use-fake-ui-for-media-stream", "--autoplay-policy=no-user-gesture-required"]
    if input_wav:
        # "%noloop": the file is played once, then the device gives silence.
        flags += ["--use-fake-device-for-media-stream", f"--use-file-for-fake-audio-capture={input_wav}%noloop"]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        flags.append("--no-sandbox")  # Chromium refuses to start as root otherwise
    return flags


def create_web_call(base_url: str, api_key: str, agent_id: str) -> dict:
    request = urllib.request.Request(
        base_url + "v2/create-web-call", data=json.dumps({"agent_id": agent_id}).encode(),
        headers={"Authorization": "Bearer " + api_key, "Content-Type": "application/json"})
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(request, timeout=60) as response:
        return json.loads(response.read(BODY_LIMIT))


class _PageServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, base_url: str, media_url: str, api_key: str) -> None:
        super().__init__(("127.0.0.1", 0), _PageHandler)
        self.base_url, self.media_url, self.api_key = base_url, media_url, api_key
        self.reports: queue.Queue[str] = queue.Queue()
        self.call_ids: list[str] = []


class _PageHandler(http.server.BaseHTTPRequestHandler):
    server: _PageServer

    def log_message(self, *_) -> None:
        pass

    def answer(self, status: int, body: bytes, kind: str = "text/plain") -> None:
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self) -> None:
        served = FILES.get(urllib.parse.urlsplit(self.path).path)
        if served is None:
            self.answer(404, b"not found")
            return
        path, kind = served
        self.answer(200, path.read_bytes(), kind)

    def do_POST(self) -> None:
        length = min(int(self.headers.get("Content-Length") or 0), BODY_LIMIT)
        body = self.rfile.read(length)
        if self.path == "/report":
            line = body.decode("utf-8", "replace").replace("\n", " ")[:LINE_LIMIT]
            self.server.reports.put(line)
            self.answer(204, b"")
        elif self.path == "/web-call":
            try:
                agent = json.loads(body)["agent_id"]
                call = create_web_call(self.server.base_url, self.server.api_key, agent)
            except Exception as error:  # the page reports it; the server goes on
                self.answer(502, str(error)[:LINE_LIMIT].encode())
                return
            self.server.call_ids.append(call.get("call_id"))
            answer = {"url": self.server.media_url, "access_token": call["access_token"]}
            self.answer(200, json.dumps(answer).encode(), "application/json")
        else:
            self.answer(404, b"not found")


class BrowserCall:
    """One headless Chromium tab holding one call; a context manager that
    starts the page's server and the browser and ends both."""

    def __init__(self, agent_id: str, seconds: float, *, calls: int = 1, processing: bool = True,
                 input_label: str | None = None, input_wav: str | None = None, environment: dict | None = None) -> None:
        self.environment = dict(os.environ if environment is None else environment)
        self.agent_id, self.seconds, self.calls = agent_id, seconds, calls
        self.processing, self.input_label, self.input_wav = processing, input_label, input_wav
        self.process: subprocess.Popen | None = None
        self._folder = None
        self._server = None
        self._log = None

    def url(self) -> str:
        query = {"agent": self.agent_id, "seconds": str(self.seconds), "calls": str(self.calls)}
        if not self.processing:
            query["processing"] = "off"
        if self.input_label:
            query["input"] = self.input_label
        return f"http://127.0.0.1:{self._server.server_address[1]}/?{urllib.parse.urlencode(query)}"

    def __enter__(self) -> "BrowserCall":
        if not CLIENT_MODULE.exists():
            raise SystemExit(f"{CLIENT_MODULE} is missing: run scripts/bootstrap-browser")
        env = self.environment
        self._server = _PageServer(env["KELVRA_BASE_URL"], env["KELVRA_MEDIA_URL"], env["KELVRA_API_KEY"])
        threading.Thread(target=self._server.serve_forever, daemon=True).start()
        self._folder = tempfile.TemporaryDirectory(prefix="browser-call-")
        folder = pathlib.Path(self._folder.name)
        self._log = open(folder / "chromium.log", "w+")
        # The browser gets no API key (only the page's server holds it) and
        # no session bus: its keyring and accessibility bridge have no part
        # in a call.
        browser_env = {key: value for key, value in env.items()
                       if key not in ("KELVRA_API_KEY", "DBUS_SESSION_BUS_ADDRESS")}
        browser_env["HOME"] = str(folder)
        self.process = subprocess.Popen(
            [chromium_path(), *chromium_flags(folder / "profile", self.input_wav), self.url()],
            stdin=subprocess.DEVNULL, stdout=self._log, stderr=subprocess.STDOUT, env=browser_env)
        return self

    @property
    def call_ids(self) -> list[str]:
        """The platform's ids of the calls the page has asked for, in order."""
        return list(self._server.call_ids) if self._server else []

    def lines(self) -> Iterator[str]:
        """The page's report lines, up to "done" (after the last call's
        "state: disconnected"); raises RuntimeError on the page's error or
        when it says nothing for a minute."""
        while True:
            try:
                line = self._server.reports.get(timeout=LINE_TIMEOUT_S)
            except queue.Empty:
                raise RuntimeError(f"the page said nothing for {LINE_TIMEOUT_S:.0f} s{self._said()}") from None
            yield line
            if line == "done":
                return
            if line.startswith("error:"):
                raise RuntimeError(f"the page failed: {line}{self._said()}")

    def _said(self) -> str:
        if not self._log:
            return ""
        self._log.flush()
        self._log.seek(0)
        return "\nchromium said:\n" + self._log.read()[-3000:]

    def __exit__(self, *_) -> None:
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self._server:
            self._server.shutdown()
            self._server.server_close()
        if self._log:
            self._log.close()
        if self._folder:
            self._folder.cleanup()


def _children() -> dict[int, list[int]]:
    children: dict[int, list[int]] = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (FileNotFoundError, ProcessLookupError):
            continue
        children.setdefault(parent, []).append(int(entry))
    return children


def process_tree(root: int) -> list[int]:
    """The process and all its living descendants."""
    children, tree, pending = _children(), [], [root]
    while pending:
        pid = pending.pop()
        tree.append(pid)
        pending.extend(children.get(pid, []))
    return tree


def tree_cpu_seconds(root: int) -> float:
    """User and system CPU time of the whole tree so far: each living
    process's own, and that of the descendants it has reaped (Chromium's
    zygote reaps its renderers, the browser its other helpers)."""
    ticks = 0
    for pid in process_tree(root):
        try:
            with open(f"/proc/{pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except (FileNotFoundError, ProcessLookupError):
            continue
        ticks += sum(int(field) for field in fields[11:15])
    return ticks / os.sysconf("SC_CLK_TCK")


def tree_memory_kb(root: int) -> tuple[int, int]:
    """The tree's anonymous resident memory and its private memory (pages
    mapped by one process only, clean or dirty, shared memory between its
    own processes left out), each summed over the tree, in kB."""
    anonymous = private = 0
    for pid in process_tree(root):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as rollup:
                for line in rollup:
                    name, value = line.split(":", 1) if ":" in line else ("", "")
                    if name == "Anonymous":
                        anonymous += int(value.split()[0])
                    elif name in ("Private_Clean", "Private_Dirty"):
                        private += int(value.split()[0])
        except (FileNotFoundError, ProcessLookupError, PermissionError):
            continue
    return anonymous, private


def main() -> int:
    parser = argparse.ArgumentParser(description="A headless Chromium tab holding one sandbox call.")
    parser.add_argument("agent_id")
    parser.add_argument("seconds", type=float)
    parser.add_argument("--calls", type=int, default=1, help="calls one after the other from one tab")
    parser.add_argument("--processing", choices=("on", "off"), default="on",
                        help="the browser's echo cancellation, noise suppression and gain control")
    source = parser.add_mutually_exclusive_group()
    source.add_argument("--input", help="the label of the sound server's microphone to use")
    source.add_argument("--input-wav", help="a WAV file as the microphone, played once")
    arguments = parser.parse_args()
    try:
        with BrowserCall(arguments.agent_id, arguments.seconds, calls=arguments.calls,
                         processing=arguments.processing == "on",
                         input_label=arguments.input, input_wav=arguments.input_wav) as call:
            for line in call.lines():
                print(line, flush=True)
    except RuntimeError as error:
        print(error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
