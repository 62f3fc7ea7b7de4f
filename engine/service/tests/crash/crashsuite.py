#!/usr/bin/python3
"""Kills the engine with SIGKILL at random moments and proves nothing is lost.

  crashsuite.py --build BUILD_DIR [--kills N] [--seed S] [--workdir DIR] [--keep]

Starts private test mail servers (scripts/mailservers) and a private session
bus, writes a configuration with one profile that sends the information
files of its outbound folder to user1 over submission and empties user2's
inbox over IMAP or POP3 into its inbound folder. Every run feeds new
information files and new inbox messages (attachments from empty to a few
MB): most with named files only, some also carrying a forwarded message
(message/rfc822, itself with an attachment) or a nameless inline image,
a few nothing but a forwarded message. It starts the real engine (pwagent) and `pwctl run-once`, and kills the
engine while it sends, while it writes files, while it receives, or at any
moment, as the row of the scenario table for that run says. After every run crashcheck.py looks at
what is on disk and on the servers. When N kills have landed, runs without
kills empty everything, and the final check demands that nothing waits.

Prints the counts (runs, kills, duplicates, losses, leftovers). Exit status
0 when nothing was lost or damaged, 1 when something was, 77 when it cannot
run here (not root).
"""

import argparse
import json
import os
import random
import re
import shutil
import signal
import smtplib
import subprocess
import sys
import tempfile
import time
from email.message import EmailMessage

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crashcheck import Checker, content, forwarded_message, nameless_content  # noqa: E402

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..", ".."))
MAILSERVERS = os.path.join(SOURCE, "scripts", "mailservers")
SKIP = 77

# How each run is killed: which protocol the inbox is read with, the log line
# after which the kill comes (None: any moment of the run) and the longest
# wait after that line, in seconds. Taken in turn.
SCENARIOS = [
    ("IMAP, kill while sending", "imap", "Processing File: ", 0.25),
    ("IMAP, kill while writing files", "imap", "Creating File: ", 0.15),
    ("IMAP, kill while receiving", "imap", "Message Successfully Processed", 0.2),
    ("IMAP, kill at any moment", "imap", None, None),
    ("POP3, kill while writing files", "pop3", "Creating File: ", 0.15),
    ("POP3, kill while sending", "pop3", "Processing File: ", 0.25),
    ("POP3, kill while receiving", "pop3", "Message Successfully Processed", 0.2),
    ("POP3, kill at any moment", "pop3", None, None),
]

# Attachment sizes and how often each is drawn: the large ones are what a
# kill lands in the middle of.
SIZES = [(0, 1), (1, 2), (2_000, 4), (150_000, 4), (900_000, 2), (3_000_000, 2), (6_000_000, 1)]


def draw_size(rng, smallest=0):
    sizes = [(s, w) for s, w in SIZES if s >= smallest]
    return rng.choices([s for s, _ in sizes], [w for _, w in sizes])[0]


def read_env(path):
    env = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            if key:
                env[key] = value
    return env


class Suite:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.work = os.path.realpath(args.workdir)
        self.agent_root = os.path.join(self.work, "agent")
        self.servers_dir = os.path.join(self.work, "servers")
        self.build = os.path.realpath(args.build)
        self.pwagent = os.path.join(self.build, "engine", "service", "pwagent")
        self.pwctl = os.path.join(self.build, "engine", "pwctl", "pwctl")
        self.config_tool = os.path.join(self.build, "demo", "pw-demo-config")
        self.manifest = {"outbound": {}, "inbound": {}}
        self.checker = Checker(self.work)
        self.serial = 0
        self.bus = None
        self.runs = self.kills = 0
        self.phase_kills = {}
        self.pwctl_failures = 0
        self.pwctl_codes = {}
        self.last_run_seconds = 2.0
        self.faults = []
        self.cut_short = set()
        self.passed = False

    # -- set-up ----------------------------------------------------------------

    def start(self):
        if os.path.exists(self.work):
            shutil.rmtree(self.work)
        os.makedirs(self.work)
        os.chmod(self.work, 0o755)  # the mail user reaches the maildirs through it
        subprocess.run([MAILSERVERS, "start", self.servers_dir], check=True)
        self.servers = read_env(os.path.join(self.servers_dir, "servers.env"))
        self.manifest["mail_root"] = self.servers["MAIL_ROOT"]
        self.manifest["inbound_dir"] = os.path.join(self.agent_root, "in")
        queue = subprocess.run(
            ["postconf", "-c", self.servers["POSTFIX_CONFIG_DIR"], "-h", "queue_directory"],
            check=True,
            capture_output=True,
            text=True,
        )
        self.queue = queue.stdout.strip()

        for sub in ("home", "tmp", "runtime"):
            os.makedirs(os.path.join(self.work, sub), mode=0o700)
        self.env = dict(
            os.environ,
            HOME=os.path.join(self.work, "home"),
            TMPDIR=os.path.join(self.work, "tmp"),
            XDG_RUNTIME_DIR=os.path.join(self.work, "runtime"),
            XDG_CONFIG_HOME=os.path.join(self.work, "home", ".config"),
            POSTWICK_CONFIG_DIR=os.path.join(self.agent_root, "config"),
            QT_QPA_PLATFORM="offscreen",
        )
        # The demonstration's configuration (settings, the profile "Demo"
        # with its folders and layout, a log file) without its sample files;
        # the messaging profile is written before each run.
        subprocess.run([self.config_tool, self.agent_root, "pass2"], env=self.env, check=True)
        for sample in ("ORDER.INF", "report.pdf"):
            os.remove(os.path.join(self.agent_root, "out", sample))

        # A bus of our own that starts nothing: the engine is our child, so
        # its process id is known and nobody else brings it back.
        conf = os.path.join(self.work, "bus.conf")
        with open(conf, "w") as f:
            f.write(
                '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n'
                ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                "<busconfig><type>session</type>"
                f"<listen>unix:dir={self.work}</listen><auth>EXTERNAL</auth>"
                '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
                '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n'
            )
        self.bus = subprocess.Popen(
            ["dbus-daemon", f"--config-file={conf}", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE,
            stderr=open(os.path.join(self.work, "bus.log"), "ab"),
            text=True,
        )
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.stdout.readline().strip()

    def stop(self):
        if self.bus:
            self.bus.terminate()
            self.bus.wait()
        subprocess.run([MAILSERVERS, "stop", self.servers_dir], check=False)
        if self.passed and not self.args.keep:
            shutil.rmtree(self.work, ignore_errors=True)
        else:
            print(f"crashsuite: the work folder stays: {self.work}")

    # -- feeding ---------------------------------------------------------------

    def token(self):
        self.serial += 1
        return f"{self.args.seed}x{self.serial:05d}"

    def add_information_files(self, count):
        out = os.path.join(self.agent_root, "out")
        for _ in range(count):
            token = self.token()
            size = draw_size(self.rng, smallest=1)
            attachment = os.path.join(out, f"o{token}.dat")
            inf = os.path.join(out, f"O{token}.INF")
            with open(attachment, "wb") as f:
                f.write(content(token, 0, size))
            with open(inf, "w") as f:
                f.write(
                    "To: user1@postwick.test;\n"
                    f"File: o{token}.dat;\n"
                    f"Subject: CRASH-OUT {token};\n"
                    f"Text: Text of {token};\n"
                )
            # Written long before, as a feeding program would have: the agent
            # leaves files alone that changed during the last second.
            past = time.time() - 10
            os.utime(attachment, (past, past))
            os.utime(inf, (past, past))
            self.manifest["outbound"][token] = {"inf": f"O{token}.INF", "size": size}

    def draw_parts(self):
        """The attachments of one inbox message, in their order: files with
        a name ("file"), most messages; some also a forwarded message
        ("forward") or a nameless inline image ("nameless"); a few nothing
        but a forwarded message, which gives no result file."""
        if self.rng.random() < 0.1:
            return [("forward", draw_size(self.rng))]
        parts = [("file", draw_size(self.rng)) for _ in range(self.rng.choice([0, 1, 1, 2, 3]))]
        for kind, share in (("forward", 0.2), ("nameless", 0.2)):
            if self.rng.random() < share:
                parts.insert(self.rng.randint(0, len(parts)), (kind, draw_size(self.rng)))
        return parts

    def inject_messages(self, count):
        with smtplib.SMTP("127.0.0.1", int(self.servers["SMTP_PORT"])) as smtp:
            for _ in range(count):
                token = self.token()
                parts = self.draw_parts()
                msg = EmailMessage()
                msg["From"] = "Crash Feeder <feeder@postwick.test>"
                msg["To"] = "user2@postwick.test"
                msg["Subject"] = f"CRASH-IN {token}"
                msg.set_content(f"Body of {token}\nsecond line\n")
                entry = []
                for k, (kind, size) in enumerate(parts):
                    named = False
                    if kind == "file":
                        msg.add_attachment(
                            content(token, k, size),
                            maintype="application",
                            subtype="octet-stream",
                            filename=f"a{token}-{k}.bin",
                        )
                    elif kind == "nameless":
                        msg.add_attachment(
                            nameless_content(token, k, size),
                            maintype="image",
                            subtype="jpeg",
                            disposition="inline",
                        )
                    else:
                        # Half of them with a file name, the others named
                        # after their subject.
                        named = self.rng.random() < 0.5
                        msg.add_attachment(
                            forwarded_message(token, k, size),
                            filename=f"f{token}-{k}.msg" if named else None,
                        )
                    entry.append([kind, size, named])
                smtp.send_message(msg)
                self.manifest["inbound"][token] = {"parts": entry}

    def wait_for_queue(self):
        """Until Postfix has delivered everything it took."""
        deadline = time.time() + 120
        while time.time() < deadline:
            queued = sum(
                len(files)
                for sub in ("maildrop", "incoming", "active", "deferred", "hold")
                for _, _, files in os.walk(os.path.join(self.queue, sub))
            )
            if queued == 0:
                return
            time.sleep(0.05)
        raise RuntimeError(f"Postfix still holds mail after two minutes; see {self.queue}")

    def write_mail_profile(self, incoming):
        port = self.servers["IMAP_PORT" if incoming == "imap" else "POP3_PORT"]
        path = os.path.join(self.agent_root, "config", "mailprofiles.conf")
        with open(path, "w") as f:
            f.write(
                "[Demo]\n"
                f"Incoming={incoming}://user2@127.0.0.1:{port}\n"
                f"Outgoing=smtp://user2@127.0.0.1:{self.servers['SUBMISSION_PORT']}\n"
                "From=user2@postwick.test\n"
                "DisplayName=Crash desk\n"
                f"CaFile={self.servers['CA_FILE']}\n"
            )
        os.chmod(path, 0o600)

    # -- one run ---------------------------------------------------------------

    def start_engine(self):
        engine = subprocess.Popen(
            [self.pwagent],
            env=self.env,
            stdout=open(os.path.join(self.work, "pwagent.out"), "ab"),
            stderr=subprocess.STDOUT,
        )
        deadline = time.time() + 20
        while time.time() < deadline:
            state = subprocess.run(
                [self.pwctl, "state"], env=self.env, capture_output=True, text=True
            )
            if state.returncode == 0:
                return engine
            if engine.poll() is not None:
                break
            time.sleep(0.02)
        engine.kill()
        engine.wait()
        raise RuntimeError("the engine did not come up on the bus; see pwagent.out")

    def log_size(self):
        try:
            return os.path.getsize(os.path.join(self.agent_root, "agent.log"))
        except FileNotFoundError:
            return 0

    def count_in_log(self, offset, line):
        try:
            with open(os.path.join(self.agent_root, "agent.log"), "rb") as f:
                f.seek(offset)
                return f.read().count(line.encode())
        except FileNotFoundError:
            return 0

    def run(self, scenario, kill):
        """One run of the agent; True when the kill landed while it worked."""
        name, incoming, trigger, delay = scenario
        self.write_mail_profile(incoming)
        engine = self.start_engine()
        offset = self.log_size()
        started = time.time()
        with open(os.path.join(self.work, "pwctl.out"), "ab") as out:
            pwctl = subprocess.Popen(
                [self.pwctl, "run-once"], env=self.env, stdout=out, stderr=subprocess.STDOUT
            )
        self.runs += 1

        killed = False
        if kill:
            if trigger is None:
                moment, wanted = started + self.rng.uniform(0, self.last_run_seconds), 0
            else:
                moment, wanted = None, self.rng.randint(1, 3)
            while pwctl.poll() is None and engine.poll() is None:
                now = time.time()
                if moment is None and self.count_in_log(offset, trigger) >= wanted:
                    moment = now + self.rng.uniform(0, delay)
                if moment is not None and now >= moment:
                    engine.send_signal(signal.SIGKILL)
                    killed = engine.wait() == -signal.SIGKILL
                    break
                time.sleep(0.003)

        try:
            code = pwctl.wait(timeout=10 if killed else 600)
        except subprocess.TimeoutExpired:
            pwctl.kill()
            code = pwctl.wait()
            self.faults.append(
                f"run {self.runs}: pwctl kept waiting for an engine that "
                + ("was killed" if killed else "ran for ten minutes")
            )
        if killed:
            self.pwctl_codes[code] = self.pwctl_codes.get(code, 0) + 1
            self.kills += 1
            self.phase_kills[name] = self.phase_kills.get(name, 0) + 1
        else:
            self.last_run_seconds = max(0.5, time.time() - started)
            if code != 0:
                self.pwctl_failures += 1
            # The agent stopped after its cycle: the engine ends in order (it
            # may have done so already, idle once pwctl let go).
            if engine.poll() is not None:
                if engine.returncode != 0:
                    self.faults.append(
                        f"run {self.runs}: the engine ended with status {engine.returncode}"
                    )
            else:
                engine.terminate()
                try:
                    engine.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    engine.kill()
                    engine.wait()
                    self.faults.append(f"run {self.runs}: the engine did not end on SIGTERM")
        return killed

    def check(self, final):
        self.wait_for_queue()
        with open(os.path.join(self.work, "manifest.json"), "w") as f:
            json.dump(self.manifest, f)
        report = self.checker.check(self.manifest, final)
        self.cut_short.update(report["partial"])
        for fault in report["faults"]:
            if fault not in self.faults:
                print(f"  after run {self.runs}: {fault}", flush=True)
                self.faults.append(fault)
        return report

    def logged_errors(self):
        """The agent's error lines, alike ones counted together."""
        counts = {}
        with open(os.path.join(self.agent_root, "agent.log"), "rb") as f:
            for line in f:
                text = line.decode("utf-8", "replace")
                if "ERROR:" in text:
                    text = re.sub(r"\S*\d+x\d+\S*", "<name>", text.split("ERROR:", 1)[1])
                    counts[text.strip()] = counts.get(text.strip(), 0) + 1
        return sorted(counts.items(), key=lambda item: -item[1])

    def spool_leftovers(self):
        folder = os.path.join(self.work, "tmp")
        names = [n for n in os.listdir(folder) if n.startswith("pw-spool-")]
        return len(names), sum(os.path.getsize(os.path.join(folder, n)) for n in names)

    # -- the whole suite ---------------------------------------------------------

    def main(self):
        began = time.time()
        turn = 0
        while self.kills < self.args.kills and self.runs < 4 * self.args.kills + 10:
            scenario = SCENARIOS[turn % len(SCENARIOS)]
            turn += 1
            self.add_information_files(self.rng.randint(1, 4))
            self.inject_messages(self.rng.randint(1, 4))
            self.wait_for_queue()
            self.run(scenario, kill=True)
            report = self.check(final=False)
            if self.runs % 10 == 0:
                print(
                    f"  {self.runs} runs, {self.kills} kills, losses {report['losses']}",
                    flush=True,
                )

        if self.kills < self.args.kills:
            self.faults.append(
                f"only {self.kills} of {self.args.kills} kills landed in {self.runs} runs"
            )

        # Runs that nobody interrupts, until everything is through.
        for attempt in range(5):
            self.run(SCENARIOS[attempt % len(SCENARIOS)], kill=False)
            report = self.check(final=False)
            if report["out_waiting"] == 0 and report["in_waiting"] == 0:
                break
        report = self.check(final=True)
        spools, spool_bytes = self.spool_leftovers()

        print()
        print(f"runs:                   {self.runs}")
        print(f"kills:                  {self.kills}")
        for name, _, _, _ in SCENARIOS:
            print(f"  {name + ':':30} {self.phase_kills.get(name, 0)}")
        print(f"information files:      {report['out_total']}")
        print(f"inbox messages:         {report['in_total']}")
        print(f"duplicates outbound:    {report['out_twice']} (messages delivered twice)")
        print(
            f"  with the same Message-ID: {report['out_twice'] - report['out_twice_new_id']} "
            "(killed between the server's acceptance and the record of it)"
        )
        print(f"  with a new Message-ID:    {report['out_twice_new_id']}")
        print(f"duplicates inbound:     {report['in_twice']} (messages written more than once)")
        print(
            f"inbound files:          {report['eml_files']} forwarded messages (.eml), "
            f"{report['nameless_files']} nameless attachments"
        )
        print(
            f"placings cut short:     {len(self.cut_short)} (seen after a kill, "
            "taken back by the next start)"
        )
        print(f"partial sets of files:  {report['partial_sets']} (left after the last run)")
        print(
            f"temporary files left:   {report['temp_files']} in the inbound folder "
            f"({report['temp_bytes']} bytes), {spools} spool files ({spool_bytes} bytes)"
        )
        print(f"runs without a kill whose log had errors: {self.pwctl_failures}")
        for text, n in self.logged_errors():
            print(f"  {n} x {text}")
        codes = ", ".join(f"{n} x {c}" for c, n in sorted(self.pwctl_codes.items()))
        print(f"pwctl exit codes after a kill: {codes}")
        print(f"losses:                 {report['losses']}")
        print(f"other faults:           {len(self.faults) - report['losses']}")
        # Alike faults counted together, the run numbers left out.
        kinds = {}
        for fault in self.faults:
            kind = re.sub(r"^run \d+: ", "", fault)
            kinds[kind] = kinds.get(kind, 0) + 1
        for kind, n in sorted(kinds.items(), key=lambda item: -item[1])[:20]:
            print(f"  {n} x {kind}")
        print(f"wall time:              {time.time() - began:.0f} s")
        self.passed = not self.faults and report["losses"] == 0
        return 0 if self.passed else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True, help="the build tree with pwagent and pwctl")
    parser.add_argument("--kills", type=int, default=20)
    parser.add_argument("--seed", type=int, default=int(time.time()) % 100000)
    parser.add_argument("--workdir", help="default: a new folder under /tmp")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("crashsuite: skipped: the test mail servers need root", file=sys.stderr)
        return SKIP
    if args.workdir is None:
        args.workdir = tempfile.mkdtemp(prefix="pw-crash-", dir="/tmp")
    print(f"crashsuite: seed {args.seed}, {args.kills} kills, in {args.workdir}", flush=True)
    suite = Suite(args)
    try:
        suite.start()
        return suite.main()
    finally:
        suite.stop()


if __name__ == "__main__":
    sys.exit(main())
