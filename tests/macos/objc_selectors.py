"""Every method an Objective-C class implements must be one somebody declared: in the class's own
interface (or a class extension or category), in a protocol the class or a superclass adopts, or in a
superclass. A delegate method is optional in Apple's SDK, so a misspelt one compiles and is simply never
called on a Mac; here it is a method nobody declared, and fails.

Usage: objc_selectors.py CLANG [FLAGS...] SOURCE

The source is preprocessed with the type-check's own flags (-E instead of -fsyntax-only), so the
declarations read are exactly those the compiler sees: GNUstep's, the sdk/ declarations, ours.
"""

from __future__ import annotations

import bisect
import re
import subprocess
import sys
from dataclasses import dataclass, field

IDENT = re.compile(r"[A-Za-z_]\w*")


@dataclass
class Container:
    """An @interface (class, category or extension) or an @protocol: what it declares and adopts."""
    methods: set[str] = field(default_factory=set)  # "-sel:" / "+sel"
    protocols: list[str] = field(default_factory=list)
    superclass: str | None = None


def skip_space(text: str, i: int) -> int:
    while i < len(text) and text[i].isspace():
        i += 1
    return i


def skip_balanced(text: str, i: int, open_: str, close: str) -> int:
    """Index after the group opening at text[i] == open_."""
    depth = 0
    while i < len(text):
        if text[i] == open_:
            depth += 1
        elif text[i] == close:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


def strip_attributes(text: str) -> str:
    out, i = [], 0
    while True:
        at = text.find("__attribute__", i)
        if at == -1:
            out.append(text[i:])
            return "".join(out)
        out.append(text[i:at])
        j = at + len("__attribute__")
        while j < len(text) and text[j].isspace():
            j += 1
        i = skip_balanced(text, j, "(", ")") if j < len(text) and text[j] == "(" else j
        out.append("\n" * text.count("\n", at, i))  # lines keep their numbers


def strip_literals(text: str) -> str:
    return re.sub(r'"(?:\\.|[^"\\\n])*"', '""', text)


def selector_of(signature: str) -> str | None:
    """"-sel:part:" from "- (type)sel:(type)a part:(type)b" (attributes already stripped)."""
    s = signature.strip()
    if not s or s[0] not in "-+":
        return None
    kind, n = s[0], len(s)

    def ws(k: int) -> int:
        return skip_space(s, k)

    i = ws(1)
    if i < n and s[i] == "(":
        i = skip_balanced(s, i, "(", ")")
    parts: list[str] = []
    while True:
        i = ws(i)
        m = IDENT.match(s, i)
        name = m.group(0) if m else ""
        j = ws(m.end() if m else i)
        if j < n and s[j] == ":":
            parts.append(name + ":")
            i = ws(j + 1)
            if i < n and s[i] == "(":
                i = skip_balanced(s, i, "(", ")")
            i = ws(i)
            p = IDENT.match(s, i)
            if p:
                i = p.end()
            continue
        if not parts and name:
            return kind + name
        break
    return kind + "".join(parts) if parts else None


def property_methods(statement: str) -> set[str]:
    """The accessors of "@property (attributes) type name"."""
    attrs = ""
    rest = statement[len("@property"):].strip()
    if rest.startswith("("):
        end = skip_balanced(rest, 0, "(", ")")
        attrs, rest = rest[1:end - 1], rest[end:]
    names = IDENT.findall(rest)
    if not names:
        return set()
    name = names[-1]
    getter = re.search(r"getter\s*=\s*(\w+)", attrs)
    setter = re.search(r"setter\s*=\s*(\w+:)", attrs)
    kind = "+" if re.search(r"\bclass\b", attrs) else "-"
    found = {kind + (getter.group(1) if getter else name)}
    if not re.search(r"\breadonly\b", attrs):
        found.add(kind + (setter.group(1) if setter else "set" + name[0].upper() + name[1:] + ":"))
    return found


def header_end(text: str, i: int) -> tuple[str, str | None, list[str], int]:
    """Parses "Name<generics> (category) : Super <protocols>" from i; returns name, superclass, protocols,
    index after the header."""
    n = len(text)

    def ws(k: int) -> int:
        return skip_space(text, k)

    i = ws(i)
    m = IDENT.match(text, i)
    name = m.group(0) if m else ""
    i = ws(m.end() if m else i)
    superclass, protocols = None, []
    if i < n and text[i] == "<" and text[i:i + 2] != "<<":
        # Generic parameters of the class itself (never protocols before a superclass or category).
        end = skip_balanced(text, i, "<", ">")
        following = ws(end)
        if following < n and text[following] in ":(":
            i = following
        else:
            protocols = [p.strip() for p in text[i + 1:end - 1].split(",") if p.strip()]
            return name, superclass, protocols, end
    if i < n and text[i] == "(":
        i = ws(skip_balanced(text, i, "(", ")"))
    if i < n and text[i] == ":":
        i = ws(i + 1)
        m = IDENT.match(text, i)
        if m:
            superclass = m.group(0)
            i = ws(m.end())
        if i < n and text[i] == "<":  # generic arguments of the superclass, then maybe protocols
            end = skip_balanced(text, i, "<", ">")
            after = ws(end)
            if after < n and text[after] == "<":
                i, end = after, skip_balanced(text, after, "<", ">")
            protocols = [p.strip() for p in text[i + 1:end - 1].split(",") if p.strip()]
            i = end
    if i < n and text[i] == "<":
        end = skip_balanced(text, i, "<", ">")
        protocols = [p.strip() for p in text[i + 1:end - 1].split(",") if p.strip()]
        i = end
    return name, superclass, protocols, i


def declarations(body: str) -> set[str]:
    """Methods and property accessors declared in an @interface or @protocol body."""
    found: set[str] = set()
    i, n, start = 0, len(body), 0
    while i < n:
        c = body[i]
        if c == "{":  # instance variables
            i = skip_balanced(body, i, "{", "}")
            start = i
            continue
        if c == ";":
            statement = body[start:i].strip()
            while statement.startswith("@") and not statement.startswith("@property"):
                statement = statement.split(None, 1)[1] if len(statement.split(None, 1)) > 1 else ""
            if statement.startswith("@property"):
                found |= property_methods(statement)
            else:
                sel = selector_of(statement)
                if sel:
                    found.add(sel)
            start = i + 1
        i += 1
    return found


def implemented(body: str, offset: int, text: str) -> list[tuple[str, int]]:
    """Methods defined in an @implementation body, with their line numbers in the preprocessed text."""
    found = []
    i, n = 0, len(body)
    at_start = True
    while i < n:
        c = body[i]
        if c.isspace():
            i += 1
            continue
        if c == "{":
            i = skip_balanced(body, i, "{", "}")
            at_start = True
            continue
        if at_start and c in "-+":
            brace = body.find("{", i)
            semi = body.find(";", i)
            end = brace if semi == -1 or (brace != -1 and brace < semi) else semi
            sel = selector_of(body[i:end])
            if sel:
                found.append((sel, offset + i))
            i = end
            at_start = False
            continue
        at_start = c in ";}"
        i += 1
    return found


def main() -> int:
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    clang, flags, source = sys.argv[1], sys.argv[2:-1], sys.argv[-1]
    flags = [f for f in flags if f != "-fsyntax-only"]
    run = subprocess.run([clang, *flags, "-E", source], capture_output=True, text=True)
    if run.returncode != 0:
        print(run.stderr, file=sys.stderr)
        return 1
    # Line markers map the preprocessed text back to files and lines.
    lines = run.stdout.split("\n")
    where: list[tuple[str, int]] = []
    file, line = source, 1
    kept = []
    for raw in lines:
        marker = re.match(r'#\s+(\d+)\s+"([^"]*)"', raw)
        if marker:
            line, file = int(marker.group(1)), marker.group(2)
            kept.append("")
            where.append((file, 0))
            continue
        kept.append(raw)
        where.append((file, line))
        line += 1
    text = strip_attributes(strip_literals("\n".join(kept)))
    line_starts = [0]
    for k, ch in enumerate(text):
        if ch == "\n":
            line_starts.append(k + 1)

    def location(offset: int) -> str:
        index = bisect.bisect_right(line_starts, offset) - 1
        f, ln = where[index] if index < len(where) else (source, 0)
        return f"{f}:{ln}"

    interfaces: dict[str, list[Container]] = {}
    protocols: dict[str, Container] = {}
    implementations: list[tuple[str, int, str]] = []
    for m in re.finditer(r"@(interface|protocol|implementation)\b", text):
        kind = m.group(1)
        name, superclass, adopted, after = header_end(text, m.end())
        rest = text[after:after + 1]
        if kind == "protocol" and (rest in (";", ",") or not name):
            continue  # a forward declaration, or @protocol(Name) in an expression
        end = text.find("@end", after)
        if end == -1:
            continue
        body = text[after:end]
        if kind == "implementation":
            implementations.append((name, after, body))
        elif kind == "protocol":
            protocols.setdefault(name, Container()).methods |= declarations(body)
            protocols[name].protocols += adopted
        else:
            interfaces.setdefault(name, []).append(Container(declarations(body), adopted, superclass))

    def protocol_methods(name: str, seen: set[str]) -> set[str]:
        if name in seen or name not in protocols:
            return set()
        seen.add(name)
        found = set(protocols[name].methods)
        for inherited in protocols[name].protocols:
            found |= protocol_methods(inherited, seen)
        return found

    def class_methods(name: str, seen: set[str]) -> tuple[set[str], list[str]]:
        if name in seen or name not in interfaces:
            return set(), []
        seen.add(name)
        found, adopted = set(), []
        for part in interfaces[name]:
            found |= part.methods
            adopted += part.protocols
            for p in part.protocols:
                found |= protocol_methods(p, set())
            if part.superclass:
                inherited, _ = class_methods(part.superclass, seen)
                found |= inherited
        return found, adopted

    failures = 0
    checked = 0
    for name, offset, body in implementations:
        if not where or location(offset).split(":")[0] != source:
            continue
        declared, adopted = class_methods(name, set())
        for sel, at in implemented(body, offset, text):
            checked += 1
            if sel not in declared:
                failures += 1
                print(f"{location(at)}: {sel[0]}[{name} {sel[1:]}] is declared nowhere: not in {name}'s interface, "
                      f"its protocols ({', '.join(adopted) or 'none'}) or its superclasses; a misspelt delegate "
                      f"method is never called", file=sys.stderr)
    if checked == 0:
        print(f"{source}: no method implementations found: the check read nothing", file=sys.stderr)
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
