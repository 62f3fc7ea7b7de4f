#!/usr/bin/python3
"""Checks what the agent left behind after a run that may have been killed.

Reads only what anyone could look at from outside: the manifest the crash
suite wrote (what it fed in), the outbound and inbound folders, and the
recipients' maildirs on the test servers. It shares no code with the engine.

  crashcheck.py WORKDIR [--final]

Outbound: every information file is still waiting in the outbound folder,
or its message arrived in the recipient's maildir once or twice (a kill
between the server's acceptance and the agent's record of it sends it again,
with the same Message-ID; a second copy with another one is counted apart),
with the attachment intact. Never zero, never more.

Inbound: every injected message is still in the inbox, or at least one
complete copy of it is in the inbound folder. A copy is the set of files one
placing wrote: a result file for each attachment file, all alike, naming
every attachment file (named ones a<token>-<k>.TXT, nameless ones
NO_NAME.TXT, both maybe with an N- prefix) with a marker line for each
forwarded message, each file byte for byte what was sent; and for each
forwarded message a .eml file (its file name with .eml, else its subject
with .eml) that is that message as sent. A message carrying nothing but
forwarded messages has a result file that lists only marker lines (MSG.RES,
made unique, so that its text is written somewhere): that result file and
its .eml files are the copy. A nameless file is tied to its message by the result file that
lists it (and by a head its bytes carry, for one that no result file lists).

The files of a message are placed together, one name after the other. A
kill between two of them leaves a part of a set (an attachment file that no
result file lists, a copy short of result files, more or fewer .eml files
than whole copies): counted, and a fault only when the next start has not
taken it back (--final). A kill after the placing and before the message
left the inbox must not make the next run write it again: whole copies
twice are duplicates, counted.

--final: after the last run, which no kill interrupted, nothing may be
waiting any more, neither in the outbound folder nor in the inbox.

Exit status 0 when nothing was lost or damaged, 1 otherwise.
"""

import email
import email.policy
import io
import json
import os
import random
import re
import sys
from email.message import EmailMessage

RESULT_RULE = "#" * 75
MARKER = "ERROR: The Message Contains an Attachment Type Not Supported"


def content(token, index, size):
    """The bytes of attachment `index` of message `token`: reproducible, so
    that nothing needs keeping to compare against."""
    return random.Random(f"{token}/{index}").randbytes(size)


def nameless_content(token, index, size):
    """The bytes of a nameless inline image: they say whose they are, as the
    file's name cannot."""
    head = b"\xff\xd8\xff\xe0" + f"CRASH-NAMELESS {token}/{index}\n".encode()
    return head + content(token, index, size)


def forwarded_message(token, index, size):
    """The message forwarded as attachment `index` of message `token`: its
    own text and one attachment."""
    inner = EmailMessage()
    inner["From"] = "Crash Forwarder <forwarder@postwick.test>"
    inner["To"] = "feeder@postwick.test"
    inner["Subject"] = f"CRASH-FWD {token}"
    inner.set_content(f"Forwarded text of {token}/{index}\n")
    inner.add_attachment(
        content(token, index, size),
        maintype="application",
        subtype="octet-stream",
        filename=f"i{token}-{index}.bin",
    )
    # A boundary of its own, so that its bytes can be made again.
    inner.set_boundary(f"crash-fwd-{token}-{index}")
    return inner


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
        """(token, whether the message is intact, its Message-ID) of a message
        the agent sent."""
        with open(path, "rb") as f:
            msg = email.message_from_binary_file(f, policy=email.policy.default)
        m = re.fullmatch(r"CRASH-OUT (\S+)", str(msg.get("Subject", "")).strip())
        message_id = str(msg.get("Message-ID", "")).strip()
        entry = self.manifest["outbound"].get(m.group(1)) if m else None
        if entry is None:
            return (m.group(1) if m else "?", False, message_id)
        token = m.group(1)
        parts = [p for p in msg.iter_attachments()]
        if len(parts) != 1 or parts[0].get_filename() != f"o{token}.dat":
            return (token, False, message_id)
        body = msg.get_body(preferencelist=("plain",))
        if body is None or f"Text of {token}" not in body.get_content():
            return (token, False, message_id)
        intact = parts[0].get_payload(decode=True) == content(token, 0, entry["size"])
        return (token, intact, message_id)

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

    def parse_eml(self, path):
        """(token, index) of the forwarded message a .eml file holds, when it
        is the one sent with its attachment byte for byte, and the whole
        file is that message as it was sent (its line ends aside, which are
        the servers' to choose); None otherwise."""
        with open(path, "rb") as f:
            data = f.read()
        # Read as from a file, whose reader takes CRLF for a line end.
        msg = email.message_from_binary_file(io.BytesIO(data), policy=email.policy.default)
        m = re.fullmatch(r"CRASH-FWD (\S+)", str(msg.get("Subject", "")).strip())
        entry = self.manifest["inbound"].get(m.group(1)) if m else None
        if entry is None:
            return None
        token = m.group(1)
        files = list(msg.iter_attachments())
        if len(files) != 1:
            return None
        f = re.fullmatch(rf"i{re.escape(token)}-(\d+)\.bin", files[0].get_filename() or "")
        index = int(f.group(1)) if f else len(entry["parts"])
        if index >= len(entry["parts"]) or entry["parts"][index][0] != "forward":
            return None
        body = msg.get_body(preferencelist=("plain",))
        if body is None or body.get_content() != f"Forwarded text of {token}/{index}\n":
            return None
        size = entry["parts"][index][1]
        if files[0].get_payload(decode=True) != content(token, index, size):
            return None
        if data.replace(b"\r\n", b"\n") != forwarded_message(token, index, size).as_bytes():
            return None
        return (token, index)

    def parse_nameless(self, path):
        """(token, index, intact) of a NO_NAME file, read from the head its
        bytes carry; None when they carry none."""
        with open(path, "rb") as f:
            data = f.read()
        m = re.match(rb"\xff\xd8\xff\xe0CRASH-NAMELESS (\S+)/(\d+)\n", data)
        if not m:
            return None
        token, index = m.group(1).decode(), int(m.group(2))
        entry = self.manifest["inbound"].get(token)
        if entry is None or index >= len(entry["parts"]) or entry["parts"][index][0] != "nameless":
            return None
        return (token, index, data == nameless_content(token, index, entry["parts"][index][1]))

    def check(self, manifest, final):
        work = self.workdir
        self.manifest = manifest
        faults = []
        out_dir = os.path.join(work, "agent", "out")
        in_dir = os.path.join(work, "agent", "in")
        mail_root = manifest["mail_root"]

        # Outbound.
        delivered = {}
        for token, intact, message_id in self.maildir_messages(
            os.path.join(mail_root, "user1", "Maildir"), self.parse_sent
        ):
            if token not in manifest["outbound"]:
                faults.append(f"a message nobody sent arrived: token {token}")
                continue
            if not intact:
                faults.append(f"outbound {token}: the message arrived damaged")
            delivered.setdefault(token, []).append(message_id)
        out_waiting = out_twice = out_twice_new_id = 0
        for token, entry in manifest["outbound"].items():
            waiting = os.path.exists(os.path.join(out_dir, entry["inf"]))
            n = len(delivered.get(token, ()))
            out_waiting += waiting
            out_twice += n == 2
            # Sent again with the Message-ID it first went with: the kill fell
            # between the server's acceptance and the agent's record of it,
            # the one moment no sender can close. With a new one: the agent
            # forgot a message it knew was sent.
            out_twice_new_id += n == 2 and len(set(delivered[token])) > 1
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

        # Inbound: every file under its final name first. A named attachment
        # says whose it is by its name, a nameless one by its bytes, a
        # forwarded message by its subject.
        names = sorted(os.listdir(in_dir))
        temp_files = [n for n in names if n.startswith(".")]
        results = {}
        attachment_ok = {}  # file name: intact
        owner = {}  # file name: (token, index)
        emls = {}  # (token, index): intact .eml files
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
            if name.endswith(".eml"):
                parsed = self.cached(path, self.parse_eml)
                if parsed is None:
                    faults.append(f"inbound: {name} is not a forwarded message sent, intact")
                    continue
                token, k = parsed
                stem = f"f{token}-{k}" if manifest["inbound"][token]["parts"][k][2] else (
                    f"CRASH-FWD {token}"
                )
                if not re.fullmatch(rf"(?:\d+-)?{re.escape(stem)}\.eml", name):
                    faults.append(f"inbound: the forwarded message {token}/{k} is named {name}")
                emls.setdefault(parsed, []).append(name)
                continue
            if re.fullmatch(r"(?:\d+-)?NO_NAME\.TXT", name):
                parsed = self.cached(path, self.parse_nameless)
                if parsed is None:
                    faults.append(f"inbound: a nameless file nobody sent: {name}")
                    continue
                owner[name] = parsed[:2]
                attachment_ok[name] = parsed[2]
                if not parsed[2]:
                    faults.append(f"inbound: {name} is cut short or damaged")
                continue
            m = re.fullmatch(r"(?:\d+-)?a(\S+)-(\d+)\.TXT", name)
            entry = manifest["inbound"].get(m.group(1)) if m else None
            k = int(m.group(2)) if entry else -1
            if entry is None or k >= len(entry["parts"]) or entry["parts"][k][0] != "file":
                faults.append(f"inbound: a file nobody sent: {name}")
                continue
            expected = content(m.group(1), k, entry["parts"][k][1])
            intact = self.cached(path, lambda p: same_bytes(p, expected))
            owner[name] = (m.group(1), k)
            attachment_ok[name] = intact
            if not intact:
                faults.append(f"inbound: {name} is cut short or damaged")

        # Which messages were written completely, and how often. A message
        # with attachment files has one result file per attachment file, all
        # alike, listing the files and a marker line for each forwarded
        # message; a message with nothing but forwarded messages has none.
        # The files of one message are placed all or none: a set of them
        # without the others is a fault, though nothing is lost while the
        # message waits in the inbox or another copy is whole.
        copies = {}
        result_files = {}
        referenced = set()
        for path, (token, entries) in results.items():
            entry = manifest["inbound"].get(token)
            name = os.path.basename(path)
            if entry is None:
                faults.append(f"inbound: result file {name} of an unknown message")
                continue
            parts = entry["parts"]
            # The engine names the files by the inbound folder it was given.
            listed = tuple(
                os.path.basename(e) if os.path.dirname(e) == manifest["inbound_dir"] else e
                for e in entries
            )
            files = tuple(n for n in listed if n != MARKER)
            referenced.update(files)
            complete = len(listed) == len(parts) and all(
                (n == MARKER) if kind == "forward" else (
                    attachment_ok.get(n) and owner.get(n) == (token, k)
                )
                for k, (n, (kind, _, _)) in enumerate(zip(listed, parts))
            )
            if not complete:
                faults.append(
                    f"inbound {token}: result file {name} names missing or wrong attachment "
                    "files, or misses a marker line"
                )
                continue
            # A message without attachments: each result file is a copy.
            key = files if files else (path,)
            copies.setdefault(token, set()).add(key)
            result_files[key] = result_files.get(key, 0) + 1

        complete_copies = {}
        partial_sets = 0
        partial = []
        for token, entry in manifest["inbound"].items():
            forwards = [k for k, (kind, _, _) in enumerate(entry["parts"]) if kind == "forward"]
            whole = {c for c in copies.get(token, ()) if result_files[c] >= len(c)}
            if len(whole) < len(copies.get(token, ())):
                partial_sets += 1
                partial.append(f"inbound {token}: a copy lacks some of its result files")
            if not forwards:
                complete_copies[token] = len(whole)
                continue
            placed = [len(emls.get((token, k), ())) for k in forwards]
            if len(forwards) == len(entry["parts"]):
                # Nothing but forwarded messages: their .eml files and a
                # result file of marker lines are the copy.
                complete_copies[token] = min(min(placed), len(whole))
                if max(placed) != min(placed) or len(whole) != max(placed):
                    partial_sets += 1
                    partial.append(
                        f"inbound {token}: {'/'.join(map(str, placed))} .eml files of its "
                        f"forwarded messages but {len(whole)} result files"
                    )
                continue
            # Each copy placed one .eml of each forwarded message along with
            # its other files.
            complete_copies[token] = min([len(whole)] + placed)
            if any(n != len(whole) for n in placed):
                partial_sets += 1
                partial.append(
                    f"inbound {token}: {len(whole)} whole sets of files but "
                    f"{'/'.join(map(str, placed))} .eml files of its forwarded messages"
                )
        unreferenced = sorted(n for n in attachment_ok if n not in referenced)
        for name in unreferenced:
            partial_sets += 1
            partial.append(f"inbound: {name} of message {owner[name][0]} has no result file")

        in_inbox = set(
            self.maildir_messages(os.path.join(mail_root, "user2", "Maildir"), self.parse_inbox)
        )
        in_twice = in_waiting = 0
        for token in manifest["inbound"]:
            n = complete_copies.get(token, 0)
            in_twice += n >= 2
            if token in in_inbox:
                in_waiting += 1
                if final:
                    faults.append(f"inbound {token}: still in the inbox after the last run")
            elif n == 0:
                faults.append(
                    f"LOST inbound {token}: gone from the inbox, not in the inbound folder"
                )

        if final:
            faults.extend(partial)
        losses = len([f for f in faults if f.startswith("LOST")])
        return {
            "faults": faults,
            "losses": losses,
            "out_total": len(manifest["outbound"]),
            "out_waiting": out_waiting,
            "out_twice": out_twice,
            "out_twice_new_id": out_twice_new_id,
            "in_total": len(manifest["inbound"]),
            "in_waiting": in_waiting,
            "in_twice": in_twice,
            "partial_sets": partial_sets,
            "partial": partial,
            "eml_files": sum(len(v) for v in emls.values()),
            "nameless_files": len([n for n in owner if "NO_NAME" in n]),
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
