#!/usr/bin/env python3
"""Runs one command-line transcript against a freshly started korvant server.

Usage: run_transcript.py KORVANT_BINARY KORVANT_PASSWD_BINARY FILE.test

The server runs in a temporary working directory (an empty ledger) on a free
loopback port, with PASSWORD_HASH set to the test hash of
tests/support/server.h. The runner logs in, posts every command to "/cli" with
the session cookie and compares each reply with the transcript. The passwd
binary is accepted for the common test signature and not needed.

Transcript format, one item per line:

  # text          a comment; blank lines are ignored too
  > COMMAND       posts COMMAND as the form field "cmd" to /cli
  < TEXT          expected first reply line; the reply is not an error
  ! TEXT          expected first reply line; the reply carries "cli-error"
  | TEXT          a further line of the same reply
  <               (alone) an empty reply that is not an error

  @lines $EVENT   the event's current ledger lines, read from data/app.db,
                  expected as "< ENTRY ACCOUNT CURRENCY DEBIT CREDIT" lines in
                  any order (no lines: nothing follows)
  @event $EVENT   expected "< LABEL | yyyy-mm-dd" or "< none"
  @log $EVENT     the event's log records, oldest first, each
                  "< STATUS | SOURCE | CREATED_BY | LABEL | yyyy-mm-dd"
                  followed by its lines in record order as
                  "< + ACCOUNT CURRENCY DEBIT CREDIT" ("-" for an empty text)
  @records $EVENT the same without the lines
  @account $ACC   expected "< SECTION | LABEL | CATEGORY" or "< none"

Variables: in an expected line, $NAME (letters, digits, underscore) matches an
identifier (letters, digits, "_" and "-") and binds it the first time; later
uses must match the bound value.
$_ matches any identifier without binding. In commands and @ directives $NAME
is replaced by its value. Escapes in commands and expected text: \\t a tab,
\\s a blank (for leading or trailing blanks), \\$ a dollar sign, \\\\ a
backslash.
"""

import html
import http.client
import json
import os
import re
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER_H = os.path.join(HERE, "..", "support", "server.h")
START_TIMEOUT_S = 60  # a cold start rebuilds an empty projection: far below this
VAR = re.compile(r"\\\$|\$([A-Za-z_][A-Za-z0-9_]*)")
IDENT = r"[A-Za-z0-9_-]+"  # identifiers; shorthands such as FMA-D carry a dash
SANITIZER_REPORT = re.compile(
    r"ERROR: (Address|Leak)Sanitizer|SUMMARY: UndefinedBehaviorSanitizer|: runtime error: ")


class TranscriptError(Exception):
    pass


def test_credentials():
    text = open(SERVER_H, encoding="utf-8").read()
    password = re.search(r'kTestPassword\s*=\s*"([^"]*)"', text).group(1)
    hashed = re.search(r'kTestPasswordHash\s*=\s*"([^"]*)"', text).group(1)
    return password, hashed


def unescape(text):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n == "t":
                out.append("\t")
            elif n == "s":
                out.append(" ")
            elif n == "\\":
                out.append("\\")
            elif n == "$":
                out.append("\\$")  # kept escaped for the variable pass
            else:
                out.append(c + n)
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


class Vars:
    def __init__(self):
        self.values = {}

    def substitute(self, text, where):
        def repl(m):
            if m.group(0) == "\\$":
                return "$"
            name = m.group(1)
            if name not in self.values:
                raise TranscriptError(f"{where}: variable ${name} is not bound")
            return self.values[name]

        return VAR.sub(repl, text)

    def pattern(self, text):
        """The expected text as a regex; unbound variables become groups."""
        parts = []
        groups = []
        pos = 0
        for m in VAR.finditer(text):
            parts.append(re.escape(text[pos:m.start()]))
            pos = m.end()
            if m.group(0) == "\\$":
                parts.append(re.escape("$"))
                continue
            name = m.group(1)
            if name == "_":
                parts.append(IDENT)
            elif name in self.values:
                parts.append(re.escape(self.values[name]))
            elif name in groups:
                parts.append(f"(?P={name})")
            else:
                groups.append(name)
                parts.append(f"(?P<{name}>{IDENT})")
        parts.append(re.escape(text[pos:]))
        return re.compile("".join(parts), re.DOTALL)

    def match(self, expected, actual):
        m = self.pattern(expected).fullmatch(actual)
        if m is None:
            return None
        return m.groupdict()

    def bind(self, bindings):
        self.values.update(bindings)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    def __init__(self, binary, workdir, password, hashed):
        self.workdir = workdir
        env = dict(os.environ)
        env["PASSWORD_HASH"] = hashed
        env["TZ"] = "UTC0"
        self.port = free_port()
        self.log = open(os.path.join(workdir, ".transcript-output"), "wb")
        self.proc = subprocess.Popen(
            [binary, "-host", "127.0.0.1", "-port", str(self.port)],
            cwd=workdir, env=env, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        deadline = time.monotonic() + START_TIMEOUT_S
        while True:
            if self.proc.poll() is not None:
                raise TranscriptError(f"korvant exited at start-up ({self.proc.returncode}):\n"
                                      + self.output())
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise TranscriptError("korvant did not start listening")
                time.sleep(0.02)
        self.cookie = self.login(password)

    def output(self):
        self.log.flush()
        with open(os.path.join(self.workdir, ".transcript-output"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def request(self, method, path, body=None, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        conn.request(method, path, body=body, headers=headers or {})
        res = conn.getresponse()
        data = res.read().decode("utf-8", "replace")
        conn.close()
        return res, data

    def login(self, password):
        res, _ = self.request("POST", "/login", urllib.parse.urlencode({"password": password}),
                              {"Content-Type": "application/x-www-form-urlencoded"})
        cookie = res.getheader("Set-Cookie")
        if res.status != 303 or not cookie:
            raise TranscriptError(f"login failed: status {res.status}")
        return cookie.split(";", 1)[0]

    def command(self, line):
        res, data = self.request(
            "POST", "/cli", urllib.parse.urlencode({"cmd": line}),
            {"Content-Type": "application/x-www-form-urlencoded", "Cookie": self.cookie})
        if res.status != 200:
            raise TranscriptError(f"/cli answered {res.status}: {data!r}")
        m = re.fullmatch(
            r'\s*<div class="cli-line"><div class="cli-cmd">&gt; (.*?)</div>'
            r'<div class="cli-output( cli-error)?">(.*?)</div></div>\s*', data, re.DOTALL)
        if m is None:
            raise TranscriptError(f"not a cliline fragment: {data!r}")
        return html.unescape(m.group(1)), m.group(2) is not None, html.unescape(m.group(3))

    def stop(self):
        """Stops the server. Returns a problem when it had ended by itself or
        printed a sanitizer report (in a sanitized build), else None."""
        ended = self.proc.poll()
        if ended is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        out = self.output()
        self.log.close()
        if ended is not None:
            return f"korvant ended by itself ({ended}):\n{out}"
        if SANITIZER_REPORT.search(out):
            return f"sanitizer report from korvant:\n{out}"
        return None


def db_rows(workdir, sql, args):
    con = sqlite3.connect(os.path.join(workdir, "data", "app.db"), timeout=5)
    try:
        return con.execute(sql, args).fetchall()
    finally:
        con.close()


def dash(text):
    return text if text else "-"


def directive_lines(workdir, name, arg):
    if name == "lines":
        rows = db_rows(workdir, "SELECT id, account_id, currency, debit, credit FROM entries "
                                "WHERE event_id = ?", (arg,))
        return [f"{r[0]} {r[1]} {r[2]} {r[3]} {r[4]}" for r in rows], False
    if name == "event":
        rows = db_rows(workdir, "SELECT label, date FROM events WHERE id = ?", (arg,))
        return ([f"{rows[0][0]} | {rows[0][1][:10]}"] if rows else ["none"]), True
    if name == "account":
        rows = db_rows(workdir, "SELECT section, label, category FROM accounts "
                                "WHERE account_id = ?", (arg,))
        return ([" | ".join(rows[0])] if rows else ["none"]), True
    if name in ("log", "records"):
        rows = db_rows(workdir, "SELECT status, source, created_by, label, date, entries "
                                "FROM event_logs WHERE event_id = ? ORDER BY created_at, rowid",
                       (arg,))
        out = []
        for status, source, by, label, date, entries in rows:
            out.append(f"{dash(status)} | {dash(source)} | {dash(by)} | {label} | {date[:10]}")
            if isinstance(entries, bytes):
                entries = entries.decode("utf-8")
            for e in (json.loads(entries) or []) if name == "log" else []:
                out.append(f"+ {e['AccountID']} {e['Currency']} {e['Debit']} {e['Credit']}")
        return out, True
    raise TranscriptError(f"unknown directive @{name}")


def parse(path):
    """Items: (lineno, kind, text, [(lineno, marker, text)])."""
    items = []
    with open(path, encoding="utf-8") as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            marker, text = line[0], line[2:] if len(line) > 1 else ""
            if len(line) > 1 and line[1] != " ":
                if marker != "@":
                    raise TranscriptError(f"{path}:{lineno}: expected a blank after {marker!r}")
            if marker in "><!|":
                if marker == ">" :
                    items.append([lineno, "cmd", unescape(text), []])
                    continue
                if not items:
                    raise TranscriptError(f"{path}:{lineno}: reply before any command")
                items[-1][3].append((lineno, marker, unescape(text)))
            elif marker == "@":
                name, _, arg = line[1:].partition(" ")
                items.append([lineno, name, arg.strip(), []])
            else:
                raise TranscriptError(f"{path}:{lineno}: unknown line {line!r}")
    return items


def check_reply(path, item, vars_, echo, is_error, output):
    lineno, _, command, expected = item
    where = f"{path}:{lineno}"
    if not expected:
        raise TranscriptError(f"{where}: no expected reply for {command!r}")
    if expected[0][1] not in "<!":
        raise TranscriptError(f"{where}: a reply starts with '<' or '!'")
    if any(m != "|" for _, m, _ in expected[1:]):
        raise TranscriptError(f"{where}: further reply lines start with '|'")
    want_error = expected[0][1] == "!"
    want = "\n".join(t for _, _, t in expected)
    failures = []
    if echo != command.strip():
        failures.append(f"echoed command {echo!r}, sent {command!r}")
    if is_error != want_error:
        failures.append(f"error class {is_error}, expected {want_error}")
    bindings = vars_.match(want, output)
    if bindings is None:
        failures.append("reply differs:\n  expected: " + repr(want) + "\n  actual:   " + repr(output))
    if failures:
        raise TranscriptError(f"{where}: > {command}\n  " + "\n  ".join(failures))
    vars_.bind(bindings)


def check_directive(path, item, vars_, workdir):
    lineno, name, arg, expected = item
    where = f"{path}:{lineno}"
    if any(m != "<" for _, m, _ in expected):
        raise TranscriptError(f"{where}: @{name} expects '<' lines")
    actual, ordered = directive_lines(workdir, name, vars_.substitute(arg, where))
    want = [t for _, _, t in expected]
    problem = f"{where}: @{name} {arg}\n  expected: {want!r}\n  actual:   {actual!r}"
    if len(actual) != len(want):
        raise TranscriptError(problem)
    if ordered:
        bindings = vars_.match("\n".join(want), "\n".join(actual))
        if bindings is None:
            raise TranscriptError(problem)
        vars_.bind(bindings)
        return
    # Lines of an event have no order: each expected line takes the first
    # unused actual line it matches.
    used = set()
    for w in want:
        for i, a in enumerate(actual):
            if i in used:
                continue
            bindings = vars_.match(w, a)
            if bindings is not None:
                used.add(i)
                vars_.bind(bindings)
                break
        else:
            raise TranscriptError(problem)


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    binary, _passwd, path = argv[1:]
    binary = os.path.abspath(binary)
    items = parse(path)
    password, hashed = test_credentials()
    with tempfile.TemporaryDirectory(prefix="korvant-transcript-") as workdir:
        server = Server(binary, workdir, password, hashed)
        vars_ = Vars()
        failure = None
        try:
            for item in items:
                if item[1] == "cmd":
                    command = vars_.substitute(item[2], f"{path}:{item[0]}")
                    echo, is_error, output = server.command(command)
                    check_reply(path, [item[0], "cmd", command, item[3]], vars_, echo, is_error,
                                output)
                else:
                    check_directive(path, item, vars_, workdir)
        except (TranscriptError, OSError) as e:
            failure = str(e)
        finally:
            problem = server.stop()
        for text in (failure, problem):
            if text:
                print(f"FAIL {text}", file=sys.stderr)
        if failure or problem:
            return 1
    print(f"ok: {sum(1 for i in items if i[1] == 'cmd')} commands in {os.path.basename(path)}")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except TranscriptError as e:
        print(f"FAIL {e}", file=sys.stderr)
        sys.exit(1)
