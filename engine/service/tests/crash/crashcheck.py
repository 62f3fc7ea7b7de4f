#!/usr/bin/python3
"""Checks what the agent left behind after a run that may have been killed.

Reads only what anyone could look at from outside: the manifest the crash
suite wrote (what it fed in), the outbound and inbound folders, and the
recipients' maildirs on the test servers. It shares no code with the engine.

  crashcheck.py WORKDIR [--final]

Outbound: every information file is still waiting in the outbound folder,
or its message arrived in the recipient's maildir once or twice (a kill
between the server's acceptance and the file's rename sends it again), with
the attachment intact. Never zero, never more.

Inbound: every injected message is still in the inbox, or at least one
complete copy of it is in the inbound folder: a result file naming every
attachment file, each of them byte for byte what was sent.

In the whole inbound folder no file under a final name may be cut short or
differ from what it should hold (the engine writes under a hidden temporary
name first). Hidden temporary files left by a kill are counted, not faults.

--final: after the last run, which no kill interrupted, nothing may be
waiting any more, neither in the outbound folder nor in the inbox.

Exit status 0 when nothing was lost or damaged, 1 otherwise.
"""

import email
import email.policy
import json
import os
import random
import re
import sys

RESULT_RULE = "#" * 75


def content(token, index, size):
    """The bytes of attachment `index` of message `token`: reproducible, so
    that nothing needs keeping to compare against."""
    return random.Random(f"{token}/{index}").randbytes(size)


def same_bytes(path, expected):
    with open(path, "rb") as f:
        return f.read() == expected


def file_key(path):
    st = os.stat(path)
    return (st.st_ino, st.st_size, st.st_mtime_ns)


class Checker:
    """One checker per work folder; what it learnt about files that cannot
    change any more (messages, files under final names) is kept between
    calls, so that checking after every run stays cheap."""

    def __init__(self, workdir):
        self.workdir = os.path.realpath(workdir)
        self.cache = {}
        self.manifest = None

    def cached(self, path, parse):
        try:
            key = (path, file_key(path))
        except FileNotFoundError:
            return None
        if key not in self.cache:
            self.cache[key] = parse(path)
        return self.cache[key]

    # -- maildirs ------------------------------------------------------------

    def maildir_messages(self, maildir, parse):
        found = []
        for sub in ("new", "cur"):
            folder = os.path.join(maildir, sub)
            for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
                # Dovecot may move a message from new/ to cur/ meanwhile.
                parsed = self.cached(os.path.join(folder, name), parse)
                if parsed is not None:
                    found.append(parsed)
        return found

    def parse_sent(self, path):
        """(token, whether the message is intact) of a message the agent sent."""
        with open(path, "rb") as f:
            msg = email.message_from_binary_file(f, policy=email.policy.default)
        m = re.fullmatch(r"CRASH-OUT (\S+)", str(msg.get("Subject", "")).strip())
        entry = self.manifest["outbound"].get(m.group(1)) if m else None
        if entry is None:
            return (m.group(1) if m else "?", False)
        token = m.group(1)
        parts = [p for p in msg.iter_attachments()]
        if len(parts) != 1 or parts[0].get_filename() != f"o{token}.dat":
            return (token, False)
        body = msg.get_body(preferencelist=("plain",))
        if body is None or f"Text of {token}" not in body.get_content():
            return (token, False)
        return (token, parts[0].get_payload(decode=True) == content(token, 0, entry["size"]))

    @staticmethod
    def parse_inbox(path):
        with open(path, "rb") as f:
            msg = email.message_from_binary_file(f, policy=email.policy.default)
        m = re.fullmatch(r"CRASH-IN (\S+)", str(msg.get("Subject", "")).strip())
        return m.group(1) if m else "?"

    # -- the inbound folder ----------------------------------------------------

    @staticmethod
    def parse_result(path):
        """(token, attachment paths) of a complete result file, or None."""
        with open(path, "rb") as f:
            data = f.read()
        if not data.endswith(b"\r\n"):
            return None
        lines = data[:-2].decode("utf-8", "replace").split("\r\n")
        head = lines[:7]
        if (
            len(lines) < 10
            or head[0] != "From: "
            or head[1] != "Crash Feeder - feeder@postwick.test"
            or head[2] != RESULT_RULE
            or head[3] != "Subject: "
            or head[5] != RESULT_RULE
            or head[6] != "Message: "
        ):
            return None
        m = re.fullmatch(r"CRASH-IN (\S+)", head[4])
        if not m:
            return None
        token = m.group(1)
        try:
            rule = lines.index(RESULT_RULE, 7)
        except ValueError:
            return None
        if lines[7:rule] != [f"Body of {token}", "second line"]:
            return None
        if lines[rule + 1] != "Attachment(s) File(s): ":
            return None
        return (token, tuple(lines[rule + 2 :]))

    def check(self, manifest, final):
        work = self.workdir
        self.manifest = manifest
        faults = []
        out_dir = os.path.join(work, "agent", "out")
        in_dir = os.path.join(work, "agent", "in")
        mail_root = manifest["mail_root"]

        # Outbound.
        delivered = {}
        for token, intact in self.maildir_messages(
            os.path.join(mail_root, "user1", "Maildir"), self.parse_sent
        ):
            if token not in manifest["outbound"]:
                faults.append(f"a message nobody sent arrived: token {token}")
                continue
            if not intact:
                faults.append(f"outbound {token}: the message arrived damaged")
            delivered[token] = delivered.get(token, 0) + 1
        out_waiting = out_twice = 0
        for token, entry in manifest["outbound"].items():
            waiting = os.path.exists(os.path.join(out_dir, entry["inf"]))
            n = delivered.get(token, 0)
            out_waiting += waiting
            out_twice += n == 2
            if not waiting and n == 0:
                bad = os.path.exists(os.path.join(out_dir, entry["inf"][:-3] + "BAD"))
                faults.append(
                    f"LOST outbound {token}: {entry['inf']} is gone"
                    + (" (renamed to BAD)" if bad else "")
                    + " and its message never arrived"
                )
            elif n > 2:
                faults.append(f"outbound {token}: delivered {n} times")
            elif final and waiting:
                faults.append(f"outbound {token}: {entry['inf']} still waits after the last run")

        # Inbound: every file under its final name first.
        names = sorted(os.listdir(in_dir))
        temp_files = [n for n in names if n.startswith(".")]
        results = {}
        attachment_ok = {}
        for name in names:
            path = os.path.join(in_dir, name)
            if name.startswith("."):
                continue
            if name.endswith(".RES"):
                parsed = self.cached(path, self.parse_result)
                if parsed is None:
                    faults.append(f"inbound: result file {name} is incomplete or wrong")
                else:
                    results[path] = parsed
                continue
            m = re.fullmatch(r"(?:\d+-)?a(\S+)-(\d+)\.TXT", name)
            entry = manifest["inbound"].get(m.group(1)) if m else None
            if entry is None or int(m.group(2)) >= len(entry["sizes"]):
                faults.append(f"inbound: a file nobody sent: {name}")
                continue
            expected = content(m.group(1), int(m.group(2)), entry["sizes"][int(m.group(2))])
            intact = self.cached(path, lambda p: same_bytes(p, expected))
            attachment_ok[name] = intact
            if not intact:
                faults.append(f"inbound: {name} is cut short or damaged")

        # Which messages were written completely, and how often. A message
        # with attachments has one result file per attachment file, all
        # alike: a copy is complete when each of them is there.
        copies = {}
        result_files = {}
        referenced = set()
        for path, (token, entries) in results.items():
            entry = manifest["inbound"].get(token)
            if entry is None:
                name = os.path.basename(path)
                faults.append(f"inbound: result file {name} of an unknown message")
                continue
            # The engine names the files by the inbound folder it was given.
            names = tuple(
                os.path.basename(e) if os.path.dirname(e) == manifest["inbound_dir"] else e
                for e in entries
            )
            referenced.update(names)
            complete = len(names) == len(entry["sizes"]) and all(
                attachment_ok.get(n)
                and re.fullmatch(rf"(?:\d+-)?a{re.escape(token)}-{k}\.TXT", n)
                for k, n in enumerate(names)
            )
            if not complete:
                faults.append(
                    f"inbound {token}: result file {os.path.basename(path)} names "
                    "missing or wrong attachment files"
                )
                continue
            # A message without attachments: each result file is a copy.
            key = names if names else (path,)
            copies.setdefault(token, set()).add(key)
            result_files[key] = result_files.get(key, 0) + 1
        for token in copies:
            copies[token] = {c for c in copies[token] if result_files[c] >= len(c)}
        partial = len([p for p in attachment_ok if p not in referenced])

        in_inbox = set(
            self.maildir_messages(os.path.join(mail_root, "user2", "Maildir"), self.parse_inbox)
        )
        in_twice = in_waiting = 0
        for token in manifest["inbound"]:
            n = len(copies.get(token, ()))
            in_twice += n >= 2
            if token in in_inbox:
                in_waiting += 1
                if final:
                    faults.append(f"inbound {token}: still in the inbox after the last run")
            elif n == 0:
                faults.append(
                    f"LOST inbound {token}: gone from the inbox, not in the inbound folder"
                )

        losses = len([f for f in faults if f.startswith("LOST")])
        return {
            "faults": faults,
            "losses": losses,
            "out_total": len(manifest["outbound"]),
            "out_waiting": out_waiting,
            "out_twice": out_twice,
            "in_total": len(manifest["inbound"]),
            "in_waiting": in_waiting,
            "in_twice": in_twice,
            "partial_attachment_files": partial,
            "temp_files": len(temp_files),
            "temp_bytes": sum(os.lstat(os.path.join(in_dir, n)).st_size for n in temp_files),
        }


def main(argv):
    if len(argv) not in (2, 3) or (len(argv) == 3 and argv[2] != "--final"):
        print("usage: crashcheck.py WORKDIR [--final]", file=sys.stderr)
        return 2
    workdir = argv[1]
    with open(os.path.join(workdir, "manifest.json")) as f:
        manifest = json.load(f)
    report = Checker(workdir).check(manifest, final=len(argv) == 3)
    for fault in report["faults"]:
        print(fault)
    print(" ".join(f"{k}={v}" for k, v in report.items() if k != "faults"))
    return 1 if report["faults"] else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
