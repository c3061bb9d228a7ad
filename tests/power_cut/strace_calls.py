"""Reads the trace strace writes with -f -y -xx -s SIZE: one Call per system
call that ended, in the order they ended, with its arguments parsed.

-xx writes every byte of a string and of a descriptor's path in hex, so no
text in the trace can be taken for its punctuation; -y gives each
descriptor its path (5</door/quorv.tmp>); a call another process's calls
interrupt (<unfinished ...> ... <... resumed>) is put back together.
"""

import re
from dataclasses import dataclass


@dataclass
class Text:
    """A string argument: its bytes, and whether strace cut it short."""
    data: bytes
    cut: bool = False


@dataclass
class Descriptor:
    """A descriptor argument or result: its number (AT_FDCWD is -100) and
    the path -y gave it."""
    number: int
    path: bytes


@dataclass
class Call:
    pid: int
    name: str
    arguments: list
    result: object  # an int, a Descriptor, or None where the call never returned
    error: str = None  # ENOENT, ...: the call failed
    line: str = ""  # as traced, for reports
    injected: bool = False

    @property
    def succeeded(self):
        return self.error is None and self.result is not None


AT_FDCWD = -100
_LINE = re.compile(r"(\d+) +(.*)$")
_UNFINISHED = " <unfinished ...>"
_RESUMED = re.compile(r"<\.\.\. (\w+) resumed>(.*)$")
_CALL = re.compile(r"(\w+)\((.*)$")


class TraceError(Exception):
    """The trace holds what this reader cannot read."""


_ALL_HEX = re.compile(r"(?:\\x[0-9a-f]{2})*")
_STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')


def _unescape(text):
    """The bytes of a string or path strace escaped."""
    if _ALL_HEX.fullmatch(text):  # what -xx writes
        return bytes.fromhex(text.replace("\\x", ""))
    out = bytearray()
    at = 0
    simple = {"n": 10, "t": 9, "r": 13, "v": 11, "f": 12, "\\": 92, '"': 34, "'": 39}
    while at < len(text):
        c = text[at]
        if c != "\\":
            out += c.encode("latin-1")
            at += 1
        elif text[at + 1] == "x":
            out.append(int(text[at + 2:at + 4], 16))
            at += 4
        elif text[at + 1] in simple:
            out.append(simple[text[at + 1]])
            at += 2
        elif text[at + 1].isdigit():  # octal
            digits = re.match(r"[0-7]{1,3}", text[at + 1:]).group(0)
            out.append(int(digits, 8))
            at += 1 + len(digits)
        else:
            raise TraceError("unknown escape in %r" % text[at:at + 6])
    return bytes(out)


class _Parser:
    """Arguments: strings, decorated descriptors, arrays, structures, and
    bare words (flags, numbers, NULL, makedev(1, 3), 0x7ff /* 48 vars */)."""

    def __init__(self, text):
        self.text = text
        self.at = 0

    def skip_space(self):
        while self.at < len(self.text) and self.text[self.at] == " ":
            self.at += 1
        if self.text.startswith("/*", self.at):
            end = self.text.index("*/", self.at)
            self.at = end + 2
            self.skip_space()

    def values(self, closing):
        items = []
        self.skip_space()
        if self.at >= len(self.text) and closing == "":
            return items
        if self.at < len(self.text) and self.text[self.at] == closing:
            self.at += 1
            return items
        while True:
            items.append(self.value())
            self.skip_space()
            if self.text.startswith("=>", self.at):
                # An argument as given => as the call left it: the latter.
                self.at += 2
                items[-1] = self.value()
                self.skip_space()
            if self.at >= len(self.text):
                if closing == "":
                    return items
                raise TraceError("unclosed %r in %r" % (closing, self.text[:80]))
            c = self.text[self.at]
            self.at += 1
            if c == ",":
                continue
            if c == closing:
                return items
            raise TraceError("unexpected %r in %r" % (c, self.text[:80]))

    def value(self):
        self.skip_space()
        c = self.text[self.at]
        if c == '"':
            return self.string()
        if c == "[":
            self.at += 1
            return self.values("]")
        if c == "{":
            self.at += 1
            return dict(self.fields())
        word = self.word()
        if self.at < len(self.text) and self.text[self.at] == "<":
            end = self.text.index(">", self.at)
            path = _unescape(self.text[self.at + 1:end])
            self.at = end + 1
            # A file whose name went while the door holds it open.
            if self.text.startswith("(deleted)", self.at):
                self.at += len("(deleted)")
            number = AT_FDCWD if word == "AT_FDCWD" else int(word)
            return Descriptor(number, path)
        if "=" in word and not word.startswith("="):
            raise TraceError("a field outside a structure: %r" % word)
        return word

    def fields(self):
        """key=value pairs of a structure (and the odd ... of the rest)."""
        items = []
        self.skip_space()
        if self.text[self.at] == "}":
            self.at += 1
            return items
        while True:
            self.skip_space()
            name = re.match(r"(\w+)=", self.text[self.at:])
            if name:
                self.at += len(name.group(0))
                items.append((name.group(1), self.value()))
            else:
                items.append((len(items), self.value()))
            self.skip_space()
            c = self.text[self.at]
            self.at += 1
            if c == "}":
                return items
            if c != ",":
                raise TraceError("unexpected %r in a structure" % c)

    def string(self):
        found = _STRING.match(self.text, self.at)
        if not found:
            raise TraceError("an unclosed string in %r" % self.text[:80])
        data = _unescape(found.group(1))
        self.at = found.end()
        cut = self.text.startswith("...", self.at)
        if cut:
            self.at += 3
        return Text(data, cut)

    def word(self):
        start, depth = self.at, 0
        while self.at < len(self.text):
            c = self.text[self.at]
            if c == "(":
                depth += 1
            elif c == ")":
                if depth == 0:
                    break
                depth -= 1
            elif depth == 0 and c in ",]}<":
                break
            self.at += 1
        return self.text[start:self.at].strip()


def parse_arguments(text):
    return _Parser(text).values("")


_RESULT = re.compile(r"\) += (-?\d+|0x[0-9a-f]+|\?)(<[^>]*>)?(?: (E\w+) \([^)]*\))?(.*)$")
_CLONES = {"clone", "clone3", "fork", "vfork"}


def _call_from(pid, name, body, line):
    """body: the arguments, the closing parenthesis and the result."""
    # The result follows the last ") = " (strace pads it to a column):
    # nothing in the escaped arguments can look like one.
    ends = list(re.finditer(r"\) += ", body))
    if not ends:
        raise TraceError("no result in %r" % line[:120])
    at = ends[-1].start()
    found = _RESULT.match(body[at:])
    if not found:
        raise TraceError("cannot read the result of %r" % line[:120])
    value, decoration, error, rest = found.groups()
    if value == "?":
        result = None
    elif value.startswith("0x"):
        result = int(value, 16)
    else:
        result = int(value)
    if decoration is not None and result is not None:
        result = Descriptor(result, _unescape(decoration[1:-1]))
    arguments = parse_arguments(body[:at])
    return Call(pid, name, arguments, result, error, line, "(INJECTED)" in rest)


def read_trace(lines, wanted=None):
    """The calls of a trace, as Call records in the order they ended. Only
    calls named in `wanted` (all when None) have their arguments parsed.
    Where a process first shows, a Call named "+child" stands, whose one
    argument is the process it came from (None for the first one), so
    that its descriptors can be had from there."""
    pending = {}  # pid -> (name, arguments so far) of a call not yet ended
    seen = set()
    calls = []

    def appeared(pid, parent):
        seen.add(pid)
        calls.append(Call(pid, "+child", [parent], 0, None, ""))

    for raw in lines:
        line = raw.rstrip("\n")
        found = _LINE.match(line)
        if not found:
            continue
        pid, text = int(found.group(1)), found.group(2)
        if pid not in seen:
            cloning = [p for p, (name, _) in pending.items() if name in _CLONES]
            appeared(pid, cloning[0] if cloning else None)
        if text.startswith("+++") or text.startswith("---"):
            continue
        resumed = _RESUMED.match(text)
        if resumed:
            name, rest = resumed.groups()
            if pid not in pending:
                raise TraceError("a call resumed that never began: %r" % line[:120])
            _, begun = pending.pop(pid)
            text = "%s(%s%s" % (name, begun, rest)
        elif text.endswith(_UNFINISHED):
            call = _CALL.match(text[:-len(_UNFINISHED)])
            if call:
                pending[pid] = (call.group(1), call.group(2))
            continue
        call = _CALL.match(text)
        if not call:
            continue
        name, body = call.groups()
        if wanted is not None and name not in wanted and name not in _CLONES:
            calls.append(Call(pid, name, [], 0, None, line))
            continue
        done = _call_from(pid, name, body, line)
        calls.append(done)
        if name in _CLONES and isinstance(done.result, int) and done.result > 0 \
                and done.result not in seen:
            appeared(done.result, pid)
    return calls
