#!/usr/bin/env python3
"""Checks that function parameters are named in lower camel case.

Scans the C++ sources under the given folders (default: engine, app, tests,
bench and fuzz) for parameter lists of function declarations and definitions,
constructors, operators, lambdas, function types
(std::function<void(int value)>) and function pointers, and reports every named parameter that starts with a
capital letter as "file:line: parameter 'Name' ...". Exits 1 when it finds
one. Acronyms after the first word keep their capitals (callbackID).

It reads tokens, not a compiler's tree, so it stays fast over the whole tree.
A list counts only where the code around it makes it a declaration: the name
before "(" follows a type or a declaration specifier (or is a constructor of a
class of the file), a lambda's "]", a function type inside template arguments
or a function pointer declarator; and an entry counts only when it reads as
"type name" (an expression never puts two names side by side; "a * B" counts
only where "a" is written as a type). Calls, casts, conditions, for heads and
catch clauses are never read as parameter lists.

With --self-test, checks itself on planted sources in a temporary folder.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

TYPE_KEYWORDS = {
    "void", "bool", "char", "char8_t", "char16_t", "char32_t", "wchar_t", "short", "int", "long",
    "float", "double", "signed", "unsigned", "auto",
}
# Words after which a name is an expression or the type itself, never a
# parameter's name.
NOT_BEFORE_NAME = {
    "return", "new", "delete", "throw", "case", "sizeof", "typeid", "co_await", "co_yield",
    "co_return", "goto", "else", "do", "const", "volatile", "struct", "class", "enum", "union",
    "typename", "template", "using", "namespace", "operator", "public", "private", "protected",
    "not", "and", "or", "xor", "bitand", "bitor", "compl", "alignof", "decltype", "noexcept",
    "static_cast", "dynamic_cast", "const_cast", "reinterpret_cast", "if", "while", "for", "switch",
}
# Words before "(" that start a condition, an operand or an attribute, never a
# parameter list.
NOT_A_FUNCTION = NOT_BEFORE_NAME | {
    "catch", "static_assert", "alignas", "__attribute__", "asm", "__asm__", "requires",
    "defined", "__declspec", "_Pragma",
}
# Words that may stand before a function's name in its declaration.
DECL_SPECIFIERS = {
    "explicit", "virtual", "static", "inline", "constexpr", "consteval", "constinit", "friend",
    "extern", "operator",
}
# Tokens that may follow the ")" of a declaration's parameter list.
DECL_TAIL = {
    "const", "volatile", "noexcept", "override", "final", "&", "&&", "->", "=", ";", "{", ":",
    "try", "throw", "requires", "[", "mutable", "constexpr", ")", ",",
}
KEYWORDS = NOT_A_FUNCTION | DECL_SPECIFIERS | TYPE_KEYWORDS | {
    "break", "continue", "default", "export", "false", "true", "nullptr", "this", "register",
    "static", "thread_local", "typedef", "virtual", "module", "import", "concept",
}
CLOSE = {")": "(", "]": "[", "}": "{"}

TOKEN_RE = re.compile(r"[A-Za-z_][A-Za-z_0-9]*|\d[\w.']*|::|\.\.\.|->|&&|\S")
IDENT_RE = re.compile(r"[A-Za-z_][A-Za-z_0-9]*$")


def strip_source(text):
    """Blanks comments, literals and preprocessor lines, keeping line breaks."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c in " \t":
            out.append(c)
            i += 1
            continue
        if line_start and c == "#":
            # A directive, with its continuation lines.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append("\n")
                    i += 2
                    continue
                i += 1
            continue
        line_start = False
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:end]))
            i = end
            continue
        m = re.match(r'(?:u8|u|U|L)?R"([^ ()\\\t\n]{0,16})\(', text[i:i + 24])
        if m and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            close = ")" + m.group(1) + '"'
            end = text.find(close, i + m.end())
            end = n if end < 0 else end + len(close)
            out.append('""' + "".join(ch for ch in text[i:end] if ch == "\n"))
            i = end
            continue
        if c in "\"'":
            # A digit separator (1'000, 0xFF'FF) is no character literal.
            k = i - 1
            while k >= 0 and (text[k].isalnum() or text[k] in "'_"):
                k -= 1
            if c == "'" and text[k + 1:i][:1].isdigit():
                out.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
            continue
        if c == "\n":
            line_start = True
        out.append(c)
        i += 1
    return "".join(out)


def tokenize(text):
    tokens = []
    for number, line in enumerate(text.split("\n"), 1):
        for m in TOKEN_RE.finditer(line):
            tokens.append((m.group(0), number))
    return tokens


def is_ident(tok):
    return bool(IDENT_RE.match(tok)) and tok not in TYPE_KEYWORDS


def is_word(tok):
    return bool(IDENT_RE.match(tok))


def matching(tokens, i):
    """Index of the bracket that closes the one at i (or len(tokens))."""
    opening = tokens[i][0]
    closing = {"(": ")", "[": "]", "{": "}"}[opening]
    depth = 0
    for j in range(i, len(tokens)):
        t = tokens[j][0]
        if t == opening:
            depth += 1
        elif t == closing:
            depth -= 1
            if depth == 0:
                return j
    return len(tokens)


def opening_of(tokens, j):
    """Index of the bracket that opens the one closing at j (or -1)."""
    closing = tokens[j][0]
    opening = CLOSE[closing]
    depth = 0
    for i in range(j, -1, -1):
        t = tokens[i][0]
        if t == closing:
            depth += 1
        elif t == opening:
            depth -= 1
            if depth == 0:
                return i
    return -1


def looks_like_type_end(tok, before):
    """Whether tok (with the token before it) can end a written type."""
    if tok in TYPE_KEYWORDS or tok in (">", "*", "&", "&&", "const", "volatile"):
        return True
    if not is_ident(tok) or tok in NOT_BEFORE_NAME:
        return False
    # Types are written TCVNValue, ECVNError, std::u16string, size_t: a
    # lower-case word alone is a variable.
    return tok[0].isupper() or tok.endswith("_t") or before == "::"


def class_names(tokens):
    names = set()
    for k in range(len(tokens) - 1):
        if tokens[k][0] in ("class", "struct") and is_ident(tokens[k + 1][0]):
            names.add(tokens[k + 1][0])
    return names


def skip_qualified_name_back(tokens, k):
    """From the name at k, the index just before its qualification (A::B<T>::name)."""
    while k >= 2 and tokens[k - 1][0] == "::":
        k -= 2
        if k >= 0 and tokens[k][0] == ">":
            depth = 0
            while k >= 0:
                if tokens[k][0] == ">":
                    depth += 1
                elif tokens[k][0] == "<":
                    depth -= 1
                    if depth == 0:
                        break
                k -= 1
            k -= 1
        if k < 0 or not is_word(tokens[k][0]):
            return k
    if k >= 1 and tokens[k - 1][0] == "~":
        k -= 1
    return k - 1


def declaration_context(tokens, i, classes):
    """Whether the "(" at i opens the parameter list of a declaration."""
    if i == 0:
        return False
    n = tokens[i - 1][0]
    close = matching(tokens, i)
    after = tokens[close + 1][0] if close + 1 < len(tokens) else ";"
    if n == "]":  # a lambda
        return True
    if n == ")":
        g = opening_of(tokens, i - 1)
        inner = [t for t, _ in tokens[g + 1:i - 1]]
        if g >= 1 and tokens[g - 1][0] == "operator" and not inner:  # operator()
            return after in DECL_TAIL
        # A function pointer declarator: (*name), (&name), (Class::*name), (*).
        if inner and inner[0] in ("*", "&") and all(is_word(t) for t in inner[1:]) and len(inner) <= 2:
            return True
        if len(inner) >= 3 and inner[-2:] == ["::", "*"] or len(inner) >= 4 and inner[-3:-1] == ["::", "*"]:
            return True
        return False
    if n in NOT_A_FUNCTION and n != "operator":
        return False
    if is_word(n):
        name_at = i - 1
    elif i >= 2 and tokens[i - 2][0] == "operator":  # operator==, operator<, ...
        name_at = i - 2
    elif i >= 3 and tokens[i - 3][0] == "operator" and n in "=<>|&+-[]":  # operator<=, operator[]
        name_at = i - 3
    else:
        return False
    p_at = skip_qualified_name_back(tokens, name_at)
    p = tokens[p_at][0] if p_at >= 0 else ";"
    # A function type among template arguments: std::function<void(int value)>.
    if p in ("<", ",") and (n in TYPE_KEYWORDS or looks_like_type_end(n, None)) and after in (">", ","):
        return True
    if after not in DECL_TAIL and not is_ident(after):
        return False
    if p in DECL_SPECIFIERS or p in TYPE_KEYWORDS or p in (">", "*", "&", "&&"):
        return True
    if is_ident(p) and p not in NOT_BEFORE_NAME:
        return True
    # Constructors and destructors: Class::Class(, Class::~Class(, or a
    # class's own name opening a member declaration.
    name = tokens[name_at][0]
    if name_at >= 2 and tokens[name_at - 1][0] == "::" and tokens[name_at - 2][0] == name:
        return True
    if name_at >= 3 and tokens[name_at - 1][0] == "~" and tokens[name_at - 2][0] == "::":
        return True
    return p in (";", "{", "}", ":") and name in classes and after in ("{", ":", "=", ";", "noexcept")


def split_entries(tokens, start, end):
    """The entries of a parameter list, each cut before its default value."""
    entries, entry = [], []
    depth = angle = 0
    default = False
    for k in range(start, end):
        t = tokens[k][0]
        if t in ("(", "[", "{"):
            depth += 1
        elif t in (")", "]", "}"):
            depth -= 1
        elif not default and t == "<" and k > start and (is_word(tokens[k - 1][0]) or tokens[k - 1][0] == ">"):
            angle += 1
        elif not default and t == ">" and angle > 0:
            angle -= 1
        elif depth == 0 and angle == 0 and t == "=":
            default = True
        elif depth == 0 and angle == 0 and t == ",":
            entries.append(entry)
            entry, default = [], False
            continue
        elif depth == 0 and t == ";":
            return None  # a for head or a statement, not a parameter list
        if not default:
            entry.append(tokens[k])
    entries.append(entry)
    return entries


def entry_name(entry):
    """The declared name of one parameter entry, with its line, or None."""
    toks = [t for t, _ in entry]
    # Leading attributes: [[maybe_unused]] int value.
    while len(toks) >= 2 and toks[0] == "[" and toks[1] == "[":
        close = toks.index("]", 2) if "]" in toks[2:] else len(toks) - 1
        entry = entry[close + 2:]
        toks = toks[close + 2:]
    # Trailing array bounds: char name[16].
    while toks and toks[-1] == "]" and "[" in toks:
        cut = len(toks) - 1 - toks[::-1].index("[")
        toks, entry = toks[:cut], entry[:cut]
    if len(toks) < 2:
        return None
    if toks[-1] == ")":
        # A function pointer or array reference: void (*name)(int), int (&name)[3].
        for k in range(len(toks) - 3):
            if toks[k] == "(" and toks[k + 1] in ("*", "&") and is_ident(toks[k + 2]) and toks[k + 3] == ")":
                return entry[k + 2]
        return None
    name, before = toks[-1], toks[-2]
    if not is_ident(name) or name in NOT_BEFORE_NAME:
        return None
    if before == "...":
        before = toks[-3] if len(toks) >= 3 else ""
        if not looks_like_type_end(before, toks[-4] if len(toks) >= 4 else None):
            return None
        return entry[-1]
    if is_ident(before):
        return None if before in NOT_BEFORE_NAME else entry[-1]
    if before in TYPE_KEYWORDS or before == ">":
        return entry[-1]
    if before in ("*", "&", "&&"):
        k = len(toks) - 2
        while k > 0 and toks[k] in ("*", "&", "&&", "const", "volatile"):
            k -= 1
        if toks[k] in ("*", "&", "&&", "const", "volatile"):
            return None
        return entry[-1] if looks_like_type_end(toks[k], toks[k - 1] if k > 0 else None) else None
    return None


def check_file(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        tokens = tokenize(strip_source(f.read()))
    classes = class_names(tokens)
    found = []
    for i, (t, _) in enumerate(tokens):
        if t != "(" or not declaration_context(tokens, i, classes):
            continue
        entries = split_entries(tokens, i + 1, matching(tokens, i))
        for entry in entries or []:
            named = entry_name(entry)
            if named and named[0][0].isupper():
                found.append((named[1], named[0]))
    return sorted(set(found))


def hint(name):
    # Leading capitals of an acronym go down together (URLText -> urlText).
    m = re.match(r"[A-Z]+(?=[A-Z][a-z])|[A-Z]+$|[A-Z]", name)
    lower = name[: m.end()].lower() + name[m.end():]
    if lower in KEYWORDS:
        return f"'{lower}' is a keyword: pick another name"
    return f"'{lower}'"


def run(folders):
    bad = 0
    for folder in folders:
        if not os.path.isdir(folder):
            continue
        for root, dirs, files in os.walk(folder):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(root, name)
                for line, param in check_file(path):
                    print(f"{path}:{line}: parameter '{param}' is capitalised; parameters are "
                          f"lower camel case ({hint(param)})")
                    bad += 1
    if bad:
        print(f"parameter name check failed ({bad} capitalised)")
        return 1
    print("parameter name check passed")
    return 0


SOUND = r'''#pragma once
#include <functional>
#define CVN_TWICE(X) ((X) + (X))
namespace cvn {
class TCVNThing {
 public:
  explicit TCVNThing(int value);
  TCVNThing(const TCVNThing& other) = default;
  bool operator==(const TCVNThing& other) const noexcept;
  int operator()(int left, int right) const;
  void SetOnChange(std::function<void(const TCVNThing& sender, int callbackID)> handler);
  template <typename T>
  void Visit(T&& visitor, int (*pick)(int item) = nullptr) const;
  // void Commented(int Value);
 private:
  int FValue;
};
using TCVNPick = int (*)(int item);
inline int Scale(int a, int b) {
  const int B = b + 1;              // a local, not a parameter
  const int Count = a * B;          // a product, not a declaration
  int total(a * B);                 // direct initialisation
  for (int I = 0; I < Count; ++I) total += CVN_TWICE(I);
  if (auto* Node = &total) total += *Node;
  try { total += a & B; } catch (const std::exception& E) { (void)E; }
  auto twice = [&](int value) { return value * B; };
  const char* text = "f(int Value)";
  return twice(total) + Scale(a, (int)B) + static_cast<int>(sizeof(int)) + (text != nullptr);
}
}  // namespace cvn
'''

PLANTED = [
    ("a function declaration", "void Load(int count, const TCVNThing& Source);", "Source"),
    ("a definition", "int Sum(int first, int Second) {\n  return first + Second;\n}", "Second"),
    ("a constructor", "class TCVNOther {\n public:\n  explicit TCVNOther(int Capacity);\n};", "Capacity"),
    ("a qualified definition", "TCVNThing::TCVNThing(int Value) : FValue(Value) {}", "Value"),
    ("an operator", "bool operator<(const TCVNThing& a, const TCVNThing& B);", "B"),
    ("a default argument", "void Open(const std::u16string& name, int Mode = 0, int flags = 1);", "Mode"),
    ("a template parameter pack", "template <typename... T>\nvoid Log(T&&... Args);", "Args"),
    ("a lambda", "auto pick = [](const TCVNThing& Item) { return Item; };", "Item"),
    ("a function type", "using THandler = std::function<void(int Code)>;", "Code"),
    ("a function pointer", "void Sort(int* items, bool (*Less)(int a, int b));", "Less"),
    ("a pointer parameter", "void Fill(char* Buffer, int length);", "Buffer"),
]


def self_test():
    tmp = tempfile.mkdtemp()
    try:
        os.makedirs(os.path.join(tmp, "scripts"))
        script = os.path.join(tmp, "scripts", "check_param_names.py")
        shutil.copy(os.path.abspath(__file__), script)
        sound = os.path.join(tmp, "engine", "foundation", "base", "cvnsound.h")
        os.makedirs(os.path.dirname(sound))
        cases = 0

        def check(expect_fail, expected):
            nonlocal cases
            cases += 1
            out = subprocess.run([sys.executable, script, "engine"], cwd=tmp, capture_output=True, text=True)
            failed = out.returncode != 0
            if failed != expect_fail or expected not in out.stdout:
                want = "fail" if expect_fail else "pass"
                print(f"parameter name check self-test: expected {want} naming '{expected}', got:")
                print(out.stdout + out.stderr)
                sys.exit(1)

        with open(sound, "w") as f:
            f.write(SOUND)
        check(False, "parameter name check passed")
        planted = os.path.join(tmp, "engine", "sql", "cvnplanted.cpp")
        os.makedirs(os.path.dirname(planted))
        for what, code, param in PLANTED:
            with open(planted, "w") as f:
                # The literals ahead must not move the line numbers.
                f.write(f'#include "engine/foundation/base/cvnsound.h"\n// {what}\nnamespace cvn {{\n'
                        f'constexpr bool kE = u\'E\' != u\'e\';\n'
                        f'constexpr bool kF = 0x1\'0 != 0 && \'"\' != 0 && R"(\n)"[0] != 0;\n{code}\n}}\n')
            line = 7 + next(k for k, text in enumerate(code.split("\n")) if param in text)
            check(True, f"engine/sql/cvnplanted.cpp:{line}: parameter '{param}'")
        print(f"parameter name check self-test passed ({cases} cases)")
        return 0
    finally:
        shutil.rmtree(tmp)


def main(argv):
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    if argv[1:2] == ["--self-test"]:
        return self_test()
    return run(argv[1:] or ["engine", "app", "tests", "bench", "fuzz"])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
