"""A private, throw-away world for running the application against the stand-in product server.

Nothing on the machine changes. The calling script is re-executed inside new mount, network and PID
namespaces (`enter_namespace`); inside, `Sandbox` gives it:

- a loopback network with a second address (GLib's resolver asks with AI_ADDRCONFIG), a hosts file that
  maps every product host (read from the build's generated settings) and a few foreign hosts to 127.0.0.1,
  and a CA bundle that also trusts a test CA, both bind-mounted over the system files in this namespace only;
- a fresh tmpfs on /tmp, so the instance socket and X locks never meet those of another run, and one on
  /var/lib/xkb, where Xvfb puts its compiled keymap;
- the stand-in product server on 127.0.0.1:443 with a certificate for all those hosts;
- a display: Xvfb on a free display number, or the user's X11 display for the demo;
- a temporary HOME with XDG folders, a private session bus, and a recording handler registered as the
  default for the schemes the URL opener hands on, so every URL it opens is appended to a log.

When the script ends the PID namespace's first process exits, the kernel kills everything started in it, and
the mount namespace with its tmpfs disappears: no process, mount or file is left behind.
"""

from __future__ import annotations

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
_INSIDE = "ORVANE_SANDBOX_INSIDE"

# Hosts that are not the product's: pages link to them to show that they leave the window.
FOREIGN_HOSTS = ("external.example", "evil.example")

# MIME types the recorder claims. Beside the schemes the opener must hand on, it also claims tel and plain
# files, so that a wrong hand-over of those shows up in the log instead of going nowhere.
RECORDED_TYPES = (
    "x-scheme-handler/http",
    "x-scheme-handler/https",
    "x-scheme-handler/mailto",
    "x-scheme-handler/otpauth",
    "x-scheme-handler/tel",
    "text/plain",
    "application/octet-stream",
)


class SandboxError(RuntimeError):
    pass


# Prints the CLIPBOARD selection's text of the display argv[1] as JSON (null when nobody owns it).
_CLIPBOARD_READER = """
import json, sys
import gi
gi.require_version("Gdk", "4.0")
from gi.repository import Gdk, GLib
display = Gdk.Display.open(sys.argv[1])
loop = GLib.MainLoop()
text = []
def read(clipboard, result):
    try:
        text.append(clipboard.read_text_finish(result))
    except GLib.Error:
        text.append(None)
    loop.quit()
display.get_clipboard().read_text_async(None, read)
loop.run()
print(json.dumps(text[0]))
"""


def enter_namespace() -> None:
    """Re-executes this script inside new mount, network and PID namespaces (returns only when inside)."""
    if os.environ.get(_INSIDE) == "1":
        if os.getpid() != 1:
            raise SandboxError("sandbox marker set outside a fresh PID namespace")
        return
    if shutil.which("unshare") is None:
        raise SandboxError("unshare (util-linux) is required")
    command = ["unshare", "--mount", "--net", "--pid", "--fork", "--mount-proc", "--kill-child"]
    if os.geteuid() != 0:
        command.insert(1, "--map-root-user")
    env = dict(os.environ)
    env[_INSIDE] = "1"
    sys.stdout.flush()
    sys.stderr.flush()
    os.execvpe(command[0], command + [sys.executable, *sys.argv], env)


def build_settings(build_dir: Path) -> dict[str, str]:
    """The build's host and identity values, from its generated settings header."""
    header = build_dir / "generated" / "config" / "build_settings.hpp"
    try:
        text = header.read_text()
    except OSError as error:
        raise SandboxError(f"cannot read {header}: {error.strerror} (configure the build first)") from error
    values = dict(re.findall(r'constexpr std::string_view (\w+) = "([^"]*)";', text))
    for key in ("product_domain", "client_app_host", "admin_app_host", "bundle_identifier",
                "provider_checkout_host", "provider_billing_host", "provider_hooks_host",
                "provider_domain", "provider_network_domain", "asset_scheme", "version", "product_name"):
        if not values.get(key):
            raise SandboxError(f"{header} has no value for {key}")
    return values


def sandbox_hosts(settings: dict[str, str], extra: tuple[str, ...] = ()) -> list[str]:
    """Every host the sandbox resolves and the server certificate names, product hosts first."""
    hosts = [
        settings["client_app_host"],
        settings["admin_app_host"],
        settings["product_domain"],
        settings["provider_checkout_host"],
        settings["provider_billing_host"],
        settings["provider_hooks_host"],
        "js." + settings["provider_network_domain"],
        "storage." + settings["product_domain"],
        *FOREIGN_HOSTS,
        *extra,
    ]
    return list(dict.fromkeys(hosts))


def _run(*command: str, **kwargs) -> subprocess.CompletedProcess:
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise SandboxError(f"{' '.join(command)} failed ({result.returncode}): {result.stderr.strip()}")
    return result


def private_tmp(keep: list[Path]) -> None:
    """Covers /tmp with an empty tmpfs in the current mount namespace, binding back the paths of `keep` that
    lie below the old /tmp (a checkout or build folder placed there) at the same place."""
    keep_below = [(p.resolve(), p.is_dir()) for p in keep if p.exists() and p.resolve().is_relative_to("/tmp")]
    staging = next(p for p in (Path("/media"), Path("/mnt"), Path("/srv"), Path("/opt")) if p.is_dir())
    if keep_below:
        _run("mount", "--bind", "/tmp", str(staging))
    _run("mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp")
    for path, is_dir in keep_below:
        relative = path.relative_to("/tmp")
        target = Path("/tmp") / relative
        if is_dir:
            target.mkdir(parents=True, exist_ok=True)
        else:
            target.parent.mkdir(parents=True, exist_ok=True)
            target.touch()
        _run("mount", "--bind", str(staging / relative), str(target))
    if keep_below:
        _run("umount", "-l", str(staging))


def process_table() -> dict[int, tuple[str, str, int, int]]:
    """Every process of this PID namespace: pid -> (command name, state, parent pid, resident pages)."""
    table = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        # The command name may hold blanks and parentheses: the other fields follow the last ')'.
        fields = stat[stat.rindex(")") + 2:].split()
        table[int(entry.name)] = (stat[stat.index("(") + 1:stat.rindex(")")], fields[0], int(fields[1]),
                                  int(fields[21]))
    return table


def _desktop_quote(argument: str) -> str:
    """One argument of a desktop entry's Exec key, quoted so that it stays one word."""
    if re.fullmatch(r"[A-Za-z0-9_./:=+,@-]+", argument):
        return argument
    escaped = re.sub(r'(["`$\\])', r"\\\1", argument)
    return '"' + escaped.replace("%", "%%") + '"'


def _wait_for(predicate, timeout: float, what: str, interval: float = 0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise SandboxError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


def _x11_socket(display: str) -> Path | None:
    match = re.fullmatch(r"(?:unix)?:(\d+)(?:\.\d+)?", display)
    return Path(f"/tmp/.X11-unix/X{match.group(1)}") if match else None


def host_display_usable() -> bool:
    """True when DISPLAY names a local X11 server reachable through its unix socket."""
    display = os.environ.get("DISPLAY", "")
    path = _x11_socket(display)
    if path is None or not path.is_socket():
        return False
    env = dict(os.environ)
    return subprocess.run(["xdpyinfo"], env=env, capture_output=True).returncode == 0


@dataclass
class App:
    """A program started in the sandbox."""

    process: subprocess.Popen
    output: Path
    started: float = field(default_factory=time.monotonic)

    @property
    def pid(self) -> int:
        return self.process.pid

    def running(self) -> bool:
        return self.process.poll() is None

    def stop(self, timeout: float = 5.0) -> int | None:
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode

    def output_text(self) -> str:
        try:
            return self.output.read_text(errors="replace")
        except OSError:
            return ""


class Sandbox:
    """Sets up the sandbox on entry and tears it down on exit. Use only after `enter_namespace()`.

    display: "xvfb" (always a private Xvfb) or "auto" (the user's X11 display when usable, else Xvfb);
    screen: the private Xvfb's screen, WIDTHxHEIGHTxDEPTH;
    framebuffer: the private Xvfb keeps its screen in a memory-mapped file (`framebuffer_file`, XWD format),
    which an observer can read without a round trip through the X server.
    site: the folder the stand-in server serves (copied, so a scenario may add files to `self.site`);
    routes: the server's first rules file (JSON list); `set_routes` replaces the rules while it runs.
    """

    def __init__(self, build_dir: Path, *, site: Path, routes: Path | None = None, display: str = "xvfb",
                 artifacts: Path | None = None, extra_hosts: tuple[str, ...] = (), screen: str = "1600x1200x24",
                 framebuffer: bool = False):
        if os.environ.get(_INSIDE) != "1":
            raise SandboxError("call enter_namespace() first")
        self.build_dir = Path(build_dir).resolve()
        self.settings = build_settings(self.build_dir)
        self.hosts = sandbox_hosts(self.settings, extra_hosts)
        self.site_source = Path(site).resolve()
        self.initial_routes = json.loads(Path(routes).read_text()) if routes else []
        self.display_mode = display
        self.screen = screen
        self.framebuffer = framebuffer
        self.framebuffer_file: Path | None = None
        self.artifacts = Path(artifacts).resolve() if artifacts else self.build_dir / "artifacts"
        self.work = Path("/tmp/orvane-sandbox")
        self._services: list[subprocess.Popen] = []
        self._apps: list[App] = []
        self._launches = 0
        self._last_shot = ""
        self.host_display = False
        self.display = ""
        self.env: dict[str, str] = {}
        # Every process of this sandbox carries this id in its environment, so that an outside observer
        # can tell whether any of them outlived it.
        self.id = os.urandom(8).hex()
        os.environ["ORVANE_SANDBOX_ID"] = self.id

    # -- set-up -------------------------------------------------------------------------------------

    def __enter__(self) -> "Sandbox":
        try:
            self._private_tmp()
            self.work.mkdir(mode=0o700)
            self._network()
            self._certificates()
            self._system_files()
            self._environment()
            self._display()
            self._session_bus()
            self._recorder()
            self._server()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _private_tmp(self) -> None:
        # A fresh /tmp; the few paths below /tmp that must stay visible (this checkout, the build, the
        # artifacts, the user's X11 sockets and authority file) are bound back into it.
        keep = [REPO, self.build_dir, self.artifacts, self.site_source]
        self.host_display = self.display_mode == "auto" and host_display_usable()
        if self.host_display:
            keep.append(Path("/tmp/.X11-unix"))
            if os.environ.get("XAUTHORITY"):
                keep.append(Path(os.environ["XAUTHORITY"]))
        self.artifacts.mkdir(parents=True, exist_ok=True)
        private_tmp(keep)

    def _network(self) -> None:
        _run("ip", "link", "set", "lo", "up")
        _run("ip", "addr", "add", "127.0.0.2/8", "dev", "lo")

    def _certificates(self) -> None:
        certs = self.work / "certs"
        _run("bash", str(REPO / "tests" / "support" / "make_test_certs.sh"), str(certs), *self.hosts)
        self.ca_cert = certs / "ca.pem"
        self.server_cert = certs / "server.pem"
        self.server_key = certs / "server.key"

    def _system_files(self) -> None:
        hosts = self.work / "hosts"
        hosts.write_text("127.0.0.1 localhost\n::1 localhost\n" + "".join(f"127.0.0.1 {h}\n" for h in self.hosts))
        _run("mount", "--bind", str(hosts), "/etc/hosts")
        # Xvfb compiles its keymap to /var/lib/xkb/server-<display>.xkm and removes the file once read. The
        # display number is the first free one in this sandbox's own /tmp, so every sandbox picks the same
        # one, and sandboxes started together wrote and removed each other's file ("XKB: Failed to compile
        # keymap", Xvfb ends): an empty folder of this namespace's own takes its place.
        xkb_output = Path("/var/lib/xkb")
        if xkb_output.is_dir():
            _run("mount", "-t", "tmpfs", "-o", "mode=755", "tmpfs", str(xkb_output))
        system_bundle = Path("/etc/ssl/certs/ca-certificates.crt")
        if not system_bundle.exists():
            raise SandboxError(f"{system_bundle} is missing (install ca-certificates)")
        original = system_bundle.read_text()
        bundle = self.work / "ca-certificates.crt"
        bundle.write_text(original + ("" if original.endswith("\n") else "\n") + self.ca_cert.read_text())
        _run("mount", "--bind", str(bundle), str(system_bundle))

    def _environment(self) -> None:
        self.recorder_log = self.work / "opened-urls.log"
        self.server_log = self.work / "server.log"
        runtime = self.work / "runtime"
        runtime.mkdir(mode=0o700)
        env = {k: v for k, v in os.environ.items()
               if k in ("PATH", "LANG", "LC_ALL", "TERM", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")}
        env.update({
            "XDG_RUNTIME_DIR": str(runtime),
            "GTK_A11Y": "none",      # no accessibility bus to start
            "NO_AT_BRIDGE": "1",
            "GIO_USE_VFS": "local",  # no gvfs daemons
            "GSETTINGS_BACKEND": "memory",
            "LANG": os.environ.get("LANG", "C.UTF-8"),
            _INSIDE: "1",
            "ORVANE_SANDBOX_ID": self.id,
        })
        self.env = env
        self.new_home("home")

    def new_home(self, name: str) -> Path:
        """Switches later launches to a fresh HOME (with XDG folders and the recorder registered)."""
        home = self.work / name
        home.mkdir(mode=0o700)
        xdg = {
            "XDG_CONFIG_HOME": home / ".config",
            "XDG_DATA_HOME": home / ".local" / "share",
            "XDG_CACHE_HOME": home / ".cache",
            "XDG_STATE_HOME": home / ".local" / "state",
        }
        for path in xdg.values():
            path.mkdir(parents=True)
        downloads = home / "Downloads"
        downloads.mkdir()
        (xdg["XDG_CONFIG_HOME"] / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        self.home = home
        self.downloads = downloads
        self.env.update({"HOME": str(home), **{k: str(v) for k, v in xdg.items()}})
        if hasattr(self, "_recorder_entry"):
            self._register_recorder()
        return home

    def _display(self) -> None:
        if self.host_display:
            self.display = os.environ["DISPLAY"]
            self.env["DISPLAY"] = self.display
            if os.environ.get("XAUTHORITY"):
                self.env["XAUTHORITY"] = os.environ["XAUTHORITY"]
            elif (Path(os.environ.get("HOME", "/nonexistent")) / ".Xauthority").exists():
                self.env["XAUTHORITY"] = str(Path(os.environ["HOME"]) / ".Xauthority")
            return
        extra = []
        if self.framebuffer:
            (self.work / "framebuffer").mkdir()
            extra = ["-fbdir", str(self.work / "framebuffer")]
            self.framebuffer_file = self.work / "framebuffer" / "Xvfb_screen0"
        read_end, write_end = os.pipe()
        with open(self.work / "xvfb.log", "wb") as log:
            xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.screen, "-nolisten", "tcp",
                 "-noreset", *extra],
                pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=log)
        os.close(write_end)
        self._services.append(xvfb)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number.isdigit():
            raise SandboxError(f"Xvfb did not start: {(self.work / 'xvfb.log').read_text()[-500:]}")
        self.display = f":{number}"
        self.env["DISPLAY"] = self.display

    def _session_bus(self) -> None:
        address = self.work / "runtime" / "bus"
        with open(self.work / "dbus.log", "wb") as log:
            bus = subprocess.Popen(
                ["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--address=unix:path={address}"],
                stdout=subprocess.DEVNULL, stderr=log, env=self.env)
        self._services.append(bus)
        _wait_for(lambda: address.is_socket() or bus.poll() is not None, 10, "the session bus")
        if bus.poll() is not None:
            raise SandboxError(f"dbus-daemon failed: {(self.work / 'dbus.log').read_text()[-500:]}")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={address}"

    def _recorder(self) -> None:
        recorder = Path(__file__).resolve().parent / "record_url"
        exec_line = " ".join(_desktop_quote(a) for a in (str(recorder), str(self.recorder_log))) + " %u"
        self._recorder_entry = (
            "[Desktop Entry]\nType=Application\nName=Orvane sandbox URL recorder\n"
            f"Exec={exec_line}\nNoDisplay=true\nTerminal=false\n"
            "MimeType=" + "".join(t + ";" for t in RECORDED_TYPES) + "\n")
        self._register_recorder()

    def _register_recorder(self) -> None:
        applications = Path(self.env["XDG_DATA_HOME"]) / "applications"
        applications.mkdir(parents=True, exist_ok=True)
        (applications / "orvane-sandbox-recorder.desktop").write_text(self._recorder_entry)
        defaults = "".join(f"{t}=orvane-sandbox-recorder.desktop\n" for t in RECORDED_TYPES)
        (Path(self.env["XDG_CONFIG_HOME"]) / "mimeapps.list").write_text(
            "[Default Applications]\n" + defaults + "\n[Added Associations]\n" + defaults.replace("\n", ";\n"))

    def _server(self) -> None:
        self.site = self.work / "site"
        shutil.copytree(self.site_source, self.site)
        self.routes = self.work / "routes.json"
        self.set_routes(self.initial_routes)
        server = REPO / "tools" / "standin" / "standin_server.py"
        if not server.exists():
            raise SandboxError(f"{server} is missing")
        command = [sys.executable, str(server), "--cert", str(self.server_cert), "--key", str(self.server_key),
                   "--host", "127.0.0.1", "--port", "443", "--root", str(self.site), "--log", str(self.server_log),
                   "--routes", str(self.routes)]
        with open(self.work / "standin.log", "wb") as log:
            process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=log, env=self.env)
        self._services.append(process)

        def listening():
            if process.poll() is not None:
                return True
            with socket.socket() as probe:
                return probe.connect_ex(("127.0.0.1", 443)) == 0

        _wait_for(listening, 15, "the stand-in server")
        if process.poll() is not None:
            raise SandboxError(f"stand-in server failed: {(self.work / 'standin.log').read_text()[-1000:]}")

    def set_routes(self, rules: list[dict]) -> None:
        """Replaces the stand-in server's rules; it reads them again at its next request."""
        staged = self.routes.with_suffix(".new")
        staged.write_text(json.dumps(rules, indent=1))
        os.replace(staged, self.routes)

    # -- tear-down ----------------------------------------------------------------------------------

    def __exit__(self, *exc) -> None:
        for app in reversed(self._apps):
            app.stop()
        for service in reversed(self._services):
            if service.poll() is None:
                service.terminate()
                try:
                    service.wait(5)
                except subprocess.TimeoutExpired:
                    service.kill()
                    service.wait()
        # The mounts and the tmpfs go with the namespace; whatever a program left running is killed by the
        # kernel when this PID namespace's first process ends.

    # -- running things -----------------------------------------------------------------------------

    def launch(self, command: list[str], *, output: Path | None = None,
               extra_env: dict[str, str] | None = None) -> App:
        """Starts `command` with the sandbox's environment and umask 022; its output goes to `output`."""
        self._launches += 1
        output = output or self.work / f"launch-{self._launches}.log"
        env = dict(self.env)
        env.update(extra_env or {})
        with open(output, "wb") as log:
            process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                       stderr=subprocess.STDOUT, preexec_fn=lambda: os.umask(0o022))
        app = App(process, output)
        self._apps.append(app)
        return app

    def run(self, command: list[str], timeout: float = 30) -> subprocess.CompletedProcess:
        return subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=timeout)

    # -- observing ----------------------------------------------------------------------------------

    def requests(self) -> list[dict]:
        """Every request the stand-in server has logged so far, oldest first."""
        try:
            lines = self.server_log.read_text().splitlines()
        except FileNotFoundError:
            return []
        entries = []
        for line in lines:
            try:
                entries.append(json.loads(line))
            except json.JSONDecodeError:
                pass  # a line still being written
        return entries

    def opened_urls(self) -> list[str]:
        """Every URL the recording handler was given, in order."""
        try:
            return self.recorder_log.read_text().splitlines()
        except FileNotFoundError:
            return []

    def wait_for(self, predicate, timeout: float = 30, what: str = "a condition"):
        return _wait_for(predicate, timeout, what)

    def xdotool(self, *args: str) -> str:
        result = self.run(["xdotool", *args])
        if result.returncode not in (0, 1):
            raise SandboxError(f"xdotool {' '.join(args)}: {result.stderr.strip()}")
        return result.stdout

    def visible_windows(self) -> list[str]:
        """Ids of all visible top-level windows on the sandbox's display."""
        return self.xdotool("search", "--onlyvisible", "--name", "").split()

    def clipboard_text(self, timeout: float = 30) -> str | None:
        """The text the display's CLIPBOARD selection holds now, None when no program owns it."""
        # Debian's Python, which has the GObject bindings (like settings_portal).
        result = self.run(["/usr/bin/python3", "-c", _CLIPBOARD_READER, self.display], timeout=timeout)
        if result.returncode != 0:
            raise SandboxError(f"reading the clipboard failed: {result.stderr.strip()[-500:]}")
        return json.loads(result.stdout)

    def pixel(self, x: int, y: int) -> tuple[int, int, int]:
        """The colour the screen shows at (x, y) now."""
        result = self.run(["import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"])
        match = re.search(r"\(\s*(\d+),\s*(\d+),\s*(\d+)", result.stdout.splitlines()[-1] if result.stdout else "")
        if result.returncode != 0 or not match:
            raise SandboxError(f"reading the pixel at {x},{y} failed: {result.stderr.strip()}")
        return tuple(int(v) for v in match.groups())

    def screenshot(self, name: str, window: str | None = None, *, changed: bool = True, timeout: float = 20.0) -> Path:
        """Saves a PNG of the whole screen (Xvfb) or of `window` into the artifacts folder.

        A page is painted a while after its requests are seen, and later still on a busy machine, so the
        shot is retaken until two captures in a row are the same and, with `changed`, differ from the
        previous screenshot; after `timeout` seconds the last capture is kept as it is."""
        self.artifacts.mkdir(parents=True, exist_ok=True)
        target = self.artifacts / f"{name}.png"
        source = window if (window and self.host_display) else "root"
        deadline = time.monotonic() + timeout
        previous = None
        while True:
            result = self.run(["import", "-window", source, str(target)])
            if result.returncode != 0:
                raise SandboxError(f"screenshot {name}: {result.stderr.strip()}")
            signature = self.run(["identify", "-format", "%#", str(target)]).stdout.strip()
            settled = signature == previous and not (changed and signature == self._last_shot)
            if settled or time.monotonic() > deadline:
                self._last_shot = signature
                return target
            previous = signature
            time.sleep(0.4)
