"""Measures the agent side by side with what people would use instead, on
the same data, through the loopback test servers (scripts/mailservers).

Outbound, information files each naming an attachment (1,000 of 100 KB, then
20 of 50 MB): the agent's one cycle; the same messages built beforehand and
sent by one curl over one connection with STARTTLS and AUTH (the ceiling:
the agent's work on the wire and nothing else); a shell loop that builds a
MIME message per file and sends it with curl, and the same loop with msmtp
(both one logon per message, submission port, STARTTLS, AUTH, like the
agent); Postfix's smtp-source injecting as many messages of the same size
over one plain SMTP connection.

Inbound, a mailbox of 1,000 messages with two 100 KB attachments, then of 20
with a 50 MB attachment, refilled identically before each contestant (hard
links to a template maildir made once): the agent's one cycle over IMAP with
result files; the ceiling (bench/peers/fetch-to-files: one pipelined fetch
over STARTTLS, the same files written, one flush of the file system per
batch, the messages deleted); fetchmail (IMAPS, deleting) delivering each
message to ripmime, which writes its attachments (--no_nameless: the text
parts have no name, and ripmime would write every message's under the same
one); one raw "UID FETCH 1:* BODY.PEEK[]" over plain IMAP that reads and
discards. Before each contestant the disks are synced, so that nobody waits
for what the one before left to write out.

With --linear, the agent alone, both ways, with 1,000 and then 10,000
messages of 10 KB: the cost of a message must not grow with their number.

Each contestant runs --reps times (default 3); the table gives the medians
of wall time, rate, peak resident memory and CPU time (user + system,
children included), and how many times the agent's rate the peer's is.
The agent runs in process (bench/agentbench.cpp), so that its own peak
memory and CPU are measured without the engine, D-Bus or pwctl around it;
its figures cover the cycle only. A peer's memory is that of its largest
single process (the kernel's maximum over the process and every child it
waited for), not the sum of a pipeline.

    bench/compare [--reps N] [--quick] [--linear] [--build-dir DIR]

Needs root (the test servers). --quick counts 100 and 2 messages.
"""
import argparse
import base64
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PEERS = os.path.join(ROOT, "bench", "peers")
KB, MB = 1024, 1024 * 1024
MAIL_UID = MAIL_GID = 8  # Debian's "mail" user owns the maildirs


@dataclass
class Run:
    wall: float  # seconds
    cpu: float  # seconds, user + system
    rss: float  # MB


def log(text):
    print(text, file=sys.stderr, flush=True)


def measure(argv, **kwargs):
    """Runs argv to its end under GNU time; returns (Run, stdout). Fails
    when it fails. (The kernel's peak of a child starts from its parent's
    at the fork: a small parent keeps a small program's figure its own.)"""
    with tempfile.NamedTemporaryFile("r") as usage:
        proc = subprocess.run(["/usr/bin/time", "-o", usage.name, "-f", "%e %U %S %M"] + argv,
                              stdout=subprocess.PIPE, text=True, **kwargs)
        if proc.returncode != 0:
            raise SystemExit(f"compare: {argv[0]} failed ({proc.returncode}): "
                             f"{proc.stdout.strip()} {usage.read().strip()}")
        wall, user, system, rss = usage.read().split()[-4:]
    return Run(float(wall), float(user) + float(system), int(rss) / 1024), proc.stdout


def agent_run(out):
    """The agent's own figures for its cycle, from pw-bench-agent's line."""
    m = re.search(r"([\d.]+) s .*cpu ([\d.]+) s\s+peak RSS ([\d.]+) MB", out)
    if not m:
        raise SystemExit("compare: unreadable agent result: " + out.strip())
    return Run(float(m.group(1)), float(m.group(2)), float(m.group(3)))


def random_file(path, size):
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 8 * MB)
            f.write(os.urandom(n))
            left -= n


def count_files(folder):
    try:
        return len(os.listdir(folder))
    except FileNotFoundError:
        return 0


class Bench:
    def __init__(self, args):
        self.args = args
        self.run = tempfile.mkdtemp(prefix="pw-compare.")
        os.chmod(self.run, 0o755)  # the mail user must reach the servers' folder
        self.servers = os.path.join(self.run, "servers")
        self.env = {}
        self.agent = os.path.join(args.build_dir, "bench", "pw-bench-agent")
        self.rows = []
        self.linear_rows = []

    def start(self):
        subprocess.run([os.path.join(ROOT, "scripts", "mailservers"), "start", self.servers],
                       check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(self.servers, "servers.env")) as f:
            for line in f:
                key, _, value = line.strip().partition("=")
                self.env[key] = value
        self.maildir = {u: os.path.join(self.env["MAIL_ROOT"], u, "Maildir")
                        for u in ("user1", "user2")}

    def stop(self):
        subprocess.run([os.path.join(ROOT, "scripts", "mailservers"), "stop", self.servers],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.run, ignore_errors=True)

    # -- outbound --------------------------------------------------------

    def outbound_data(self, name, count, size):
        folder = os.path.join(self.run, name)
        os.mkdir(folder)
        for i in range(count):
            random_file(os.path.join(folder, f"data{i}.bin"), size)
            with open(os.path.join(folder, f"F{i}.INF"), "w") as f:
                f.write(f"TO:[user2@{self.env['MAIL_DOMAIN']}]\nFILE:[data{i}.bin]\n"
                        f"SUBJ:[{i}]\nMSG:[Message {i}]\n")
        # Files wait for the agent's next check in real use: none is so new
        # that the agent would wait for its writer to finish.
        past = time.time() - 60
        for name in os.listdir(folder):
            os.utime(os.path.join(folder, name), (past, past))
        return folder

    def drain(self, count):
        """Waits until Postfix delivered `count` messages to user2, then
        empties that mailbox, so that delivery never runs into the next
        contestant."""
        box = self.maildir["user2"]
        deadline = time.monotonic() + 900
        while count_files(os.path.join(box, "new")) + count_files(os.path.join(box, "cur")) < count:
            if time.monotonic() > deadline:
                raise SystemExit("compare: Postfix did not deliver every message")
            time.sleep(0.2)
        for sub in ("new", "cur"):
            for name in os.listdir(os.path.join(box, sub)):
                os.unlink(os.path.join(box, sub, name))

    def prebuilt(self, folder, count):
        """The messages of `folder`'s information files, built as the send
        loop builds them, for the ceiling."""
        out = folder + "-eml"
        os.mkdir(out)
        domain = self.env["MAIL_DOMAIN"]
        for i in range(count):
            with open(os.path.join(out, f"m{i}.eml"), "wb") as f, \
                    open(os.path.join(folder, f"data{i}.bin"), "rb") as data:
                f.write((f"From: user1@{domain}\r\nTo: user2@{domain}\r\nSubject: {i}\r\n"
                         "MIME-Version: 1.0\r\n"
                         "Content-Type: multipart/mixed; boundary=\"=_b_=\"\r\n\r\n"
                         f"--=_b_=\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                         f"Message {i}\r\n--=_b_=\r\n"
                         "Content-Type: application/octet-stream\r\n"
                         f"Content-Disposition: attachment; filename=\"data{i}.bin\"\r\n"
                         "Content-Transfer-Encoding: base64\r\n\r\n").encode())
                while chunk := data.read(57 * 64 * 1024):  # whole base64 lines
                    f.write(base64.encodebytes(chunk).replace(b"\n", b"\r\n"))
                f.write(b"--=_b_=--\r\n")
        return out

    def outbound(self, label, count, size, goals):
        folder = self.outbound_data(label.replace(" ", "-"), count, size)
        eml = self.prebuilt(folder, count)
        # The size of one message as the loops build it: base64 in lines of
        # 76, and about 600 bytes of headers and MIME parts.
        message_size = (size + 2) // 3 * 4 * 77 // 76 + 600
        env_file = os.path.join(self.servers, "servers.env")
        contestants = {
            "agent": lambda: self.run_agent(["outbound", folder]),
            "ceiling": lambda: measure([os.path.join(PEERS, "send-prebuilt"), env_file, eml])[0],
            "curl loop": lambda: measure([os.path.join(PEERS, "send-loop"), "curl", env_file,
                                          folder])[0],
            "msmtp loop": lambda: measure([os.path.join(PEERS, "send-loop"), "msmtp", env_file,
                                           folder])[0],
            "smtp-source": lambda: measure(
                ["smtp-source", "-d", "-m", str(count), "-l", str(message_size),
                 "-f", f"user1@{self.env['MAIL_DOMAIN']}",
                 "-t", f"user2@{self.env['MAIL_DOMAIN']}",
                 f"{self.env['MAIL_HOST']}:{self.env['SMTP_PORT']}"])[0],
        }
        self.contest(f"outbound {label}", count, contestants, lambda: self.drain(count), goals)
        shutil.rmtree(folder)
        shutil.rmtree(eml)

    # -- inbound ---------------------------------------------------------

    def inbound_template(self, name, count, attachments, size):
        tmpl = os.path.join(self.run, name)
        for sub in ("new", "cur", "tmp"):
            os.makedirs(os.path.join(tmpl, sub))
        domain = self.env["MAIL_DOMAIN"]
        for i in range(count):
            parts = [f"From: sender@{domain}\r\nTo: user1@{domain}\r\nSubject: {i}\r\n"
                     f"Date: Sat, 12 Dec 2026 12:00:00 +0000\r\n"
                     f"Message-ID: <{i}.bench@{domain}>\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: multipart/mixed; boundary=\"=_b_=\"\r\n\r\n"
                     f"--=_b_=\r\nContent-Type: text/plain\r\n\r\nMessage {i}\r\n"]
            path = os.path.join(tmpl, "new", f"{1765540800 + i}.M{i}P1.bench")
            with open(path, "wb") as f:
                f.write("".join(parts).encode())
                for a in range(attachments):
                    f.write((f"--=_b_=\r\nContent-Type: application/octet-stream\r\n"
                             f"Content-Disposition: attachment; filename=\"m{i}a{a}.bin\"\r\n"
                             "Content-Transfer-Encoding: base64\r\n\r\n").encode())
                    left = size
                    while left:
                        n = min(left, 57 * 64 * 1024)  # whole base64 lines per chunk
                        f.write(base64.encodebytes(os.urandom(n)).replace(b"\n", b"\r\n"))
                        left -= n
                f.write(b"--=_b_=--\r\n")
        for base, dirs, files in os.walk(tmpl):
            for name in dirs + files:
                os.chown(os.path.join(base, name), MAIL_UID, MAIL_GID)
        os.chown(tmpl, MAIL_UID, MAIL_GID)
        return tmpl

    def refill(self, tmpl):
        box = self.maildir["user1"]
        shutil.rmtree(box)  # with Dovecot's indexes: every contestant starts alike
        subprocess.run(["cp", "-al", tmpl, box], check=True)

    def fetchmail(self, out):
        os.makedirs(out)
        state = os.path.join(self.run, "fetchmail")
        shutil.rmtree(state, ignore_errors=True)
        os.makedirs(state)
        rc = os.path.join(state, "fetchmailrc")
        with open(os.open(rc, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(f"""set no syslog
poll {self.env['MAIL_HOST']} with proto IMAP service {self.env['IMAPS_PORT']}
  user "user1" there with password "pass1"
  ssl sslcertck sslcertfile "{self.env['CA_FILE']}" sslcommonname "{self.env['SERVER_NAME']}"
  mda "/usr/bin/ripmime -i - -d {out} --no_nameless"
  fetchall nokeep
""")
        return measure(["fetchmail", "--silent", "-f", rc, "--pidfile", os.path.join(state, "pid"),
                        "--idfile", os.path.join(state, "ids")])[0]

    def inbound(self, label, count, attachments, size):
        tmpl = self.inbound_template("tmpl-" + label.replace(" ", "-"), count, attachments, size)
        out = os.path.join(self.run, "ripmime-out")

        def fetchmail():
            run = self.fetchmail(out)
            got = len([n for n in os.listdir(out) if n.endswith(".bin")])
            shutil.rmtree(out)
            if got != count * attachments:
                raise SystemExit(f"compare: fetchmail/ripmime wrote {got} attachments")
            return run

        def raw():
            run, text = measure([os.path.join(PEERS, "imap-fetch"), self.env["MAIL_HOST"],
                                 self.env["IMAP_PORT"], "user1", "pass1"])
            if not text.startswith(f"{count} messages"):
                raise SystemExit("compare: raw fetch read " + text.strip())
            return run

        def ceiling():
            os.makedirs(out)
            run, text = measure([os.path.join(PEERS, "fetch-to-files"), self.env["MAIL_HOST"],
                                 self.env["IMAP_PORT"], "user1", "pass1", self.env["CA_FILE"], out])
            shutil.rmtree(out)
            if not text.startswith(f"{count} messages, {2 * count * attachments} files"):
                raise SystemExit("compare: the ceiling wrote " + text.strip())
            return run

        contestants = {
            "agent": lambda: self.run_agent(["inbound", str(count)]),
            "ceiling": ceiling,
            "fetchmail+ripmime": fetchmail,
            "raw IMAP fetch": raw,
        }
        self.contest(f"inbound {label}", count, contestants, None,
                     {"ceiling": 0.7, "fetchmail+ripmime": 5}, before=lambda: self.refill(tmpl))
        shutil.rmtree(tmpl)

    # -- linear ----------------------------------------------------------

    def linear(self):
        """The agent's cost per message with 1,000 and with 10,000 messages
        of 10 KB, each way."""
        per = {}
        for count in (1000, 10000):
            folder = self.outbound_data(f"linear-{count}", count, 10 * KB)
            tmpl = self.inbound_template(f"tmpl-linear-{count}", count, 1, 10 * KB)
            for way, go, before, after in (
                    ("outbound", lambda: self.run_agent(["outbound", folder]), None,
                     lambda: self.drain(count)),
                    ("inbound", lambda: self.run_agent(["inbound", str(count)]),
                     lambda: self.refill(tmpl), None)):
                walls = []
                for rep in range(self.args.reps):
                    if before:
                        before()
                    os.sync()
                    walls.append(go().wall)
                    if after:
                        after()
                    log(f"  linear {way} {count:6}  rep {rep + 1}  {walls[-1]:8.2f} s")
                per[way, count] = statistics.median(walls) / count * 1000
            shutil.rmtree(folder)
            shutil.rmtree(tmpl)
        for way in ("outbound", "inbound"):
            growth = per[way, 10000] / per[way, 1000]
            self.linear_rows.append((way, per[way, 1000], per[way, 10000], growth))

    # -- common ----------------------------------------------------------

    def run_agent(self, argv):
        env = dict(os.environ, POSTWICK_TEST_MAILSERVERS=self.servers, QT_QPA_PLATFORM="offscreen")
        run, out = measure([self.agent] + argv, env=env)
        own = agent_run(out)
        return Run(own.wall, own.cpu, max(run.rss, own.rss))

    def contest(self, case, count, contestants, after, goals, before=None):
        runs = {name: [] for name in contestants}
        for rep in range(self.args.reps):
            for name, go in contestants.items():
                if before:
                    before()
                # Nobody pays for what the one before left to write out.
                os.sync()
                r = go()
                if after:
                    after()
                runs[name].append(r)
                log(f"  {case:22} rep {rep + 1}  {name:16} {r.wall:8.2f} s  cpu {r.cpu:7.2f} s"
                    f"  peak {r.rss:7.1f} MB")
        med = {n: Run(*(statistics.median(getattr(r, f) for r in rs)
                        for f in ("wall", "cpu", "rss"))) for n, rs in runs.items()}
        for name, m in med.items():
            speed = med[name].wall / med["agent"].wall  # agent's rate / this one's
            goal = goals.get(name)
            verdict = "" if goal is None else ("met" if speed >= goal else "MISSED") + f" (>= {goal:g}x)"
            self.rows.append((case, count, name, m, count / m.wall,
                              "" if name == "agent" else f"{speed:.2f}x", verdict))

    def table(self):
        print(f"\nMedians of {self.args.reps} runs. 'agent x' is the agent's rate divided by"
              " that row's rate.")
        print(f"{'case':22} {'msgs':>5} {'contestant':16} {'wall s':>8} {'msg/s':>8}"
              f" {'peak MB':>8} {'cpu s':>8} {'agent x':>8}  goal")
        for case, count, name, m, rate, speed, verdict in self.rows:
            print(f"{case:22} {count:5} {name:16} {m.wall:8.2f} {rate:8.1f} {m.rss:8.1f}"
                  f" {m.cpu:8.2f} {speed:>8}  {verdict}")
        if self.linear_rows:
            print(f"\n{'linear':10} {'ms/msg at 1,000':>16} {'at 10,000':>10} {'growth':>7}  goal")
            for way, small, large, growth in self.linear_rows:
                verdict = "met" if growth <= 1.25 else "MISSED"
                print(f"{way:10} {small:16.2f} {large:10.2f} {growth:7.2f}  {verdict} (<= 1.25)")
        for case, _, name, m, *_ in self.rows:
            if name == "agent" and "50 MB" in case:
                print(f"agent peak memory, {case}: {m.rss:.1f} MB"
                      f" ({'met' if m.rss < 64 else 'MISSED'}: < 64 MB)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--quick", action="store_true", help="100 and 2 messages")
    parser.add_argument("--linear", action="store_true",
                        help="also the agent alone with 1,000 and 10,000 messages")
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "default"))
    args = parser.parse_args()
    if args.reps < 1:
        parser.error("--reps must be at least 1")
    if os.geteuid() != 0:
        raise SystemExit("compare: needs root (the test mail servers)")
    args.build_dir = os.path.abspath(args.build_dir)
    subprocess.run(["cmake", "--preset", "default", "-B", args.build_dir], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", args.build_dir, "--target", "pw-bench-agent"], cwd=ROOT,
                   check=True, stdout=subprocess.DEVNULL)
    many, few = (100, 2) if args.quick else (1000, 20)

    bench = Bench(args)
    try:
        bench.start()
        log("outbound")
        bench.outbound("100 KB", many, 100 * KB,
                       {"ceiling": 0.9, "curl loop": 3, "msmtp loop": 20, "smtp-source": 0.5})
        bench.outbound("50 MB", few, 50 * MB, {"ceiling": 0.9, "curl loop": 1})
        log("inbound")
        bench.inbound("2 x 100 KB", many, 2, 100 * KB)
        bench.inbound("50 MB", few, 1, 50 * MB)
        if args.linear:
            log("linear")
            bench.linear()
    finally:
        bench.stop()
    bench.table()


main()
