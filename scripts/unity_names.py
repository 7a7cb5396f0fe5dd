#!/usr/bin/env python3
"""Names that would meet in a unity build: two source files of one target that define the same file-local name.

In a unity build (cmake/SolvaneUnity.cmake) a target's files are compiled in batches, each batch one translation
unit, so what one file keeps to itself is seen by the files after it in its batch. Two files of one target that
define the same name break the batch (a redefinition) or, for functions overloaded by accident, make a call
resolve to the other file's helper. Which files share a batch changes whenever a file joins or leaves the target,
so the check holds a name unique within its whole target, batches aside.

What counts as a file-local name of a .cpp file:
  - what an anonymous namespace declares (functions, variables, types, aliases, enumerators);
  - `static` functions and variables, and `const`/`constexpr` variables (internal linkage), at namespace scope;
  - types and aliases defined at namespace scope (two of them are a redefinition in one unit, and an ODR
    violation across units);
  - macros the file defines and does not undefine.
An alias made again for the same type (the same text) is allowed, as the language allows it.

  unity_names.py LIST           LIST: lines "target<TAB>source path" (written by CMake: build/unity-sources.txt)
  unity_names.py --files A B..  the files given, as one target
Prints each clash and ends with "N clash(es)"; exits 1 when there is one.
"""
import re
import sys
from collections import defaultdict

MACRO = re.compile(r'[A-Z][A-Z0-9_]*')  # a macro's name, by our naming (constants are kName)

KEYWORDS = {
    'alignas', 'alignof', 'auto', 'bool', 'char', 'class', 'const', 'consteval', 'constexpr', 'constinit',
    'decltype', 'default', 'delete', 'double', 'enum', 'explicit', 'extern', 'final', 'float', 'friend', 'inline',
    'int', 'long', 'mutable', 'noexcept', 'operator', 'override', 'return', 'short', 'signed', 'sizeof', 'static',
    'static_assert', 'struct', 'template', 'thread_local', 'typename', 'union', 'unsigned', 'using', 'virtual',
    'void', 'volatile', 'wchar_t', 'char8_t', 'char16_t', 'char32_t', 'namespace', 'typedef', 'requires',
    '__attribute__', 'throw', 'true', 'false', 'nullptr', 'this', 'new',
}

TOKEN = re.compile(r"""
    (?P<raw>R"(?P<delim>[^(\s]{0,16})\((?:.|\n)*?\)(?P=delim)")
  | (?P<str>(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*")
  | (?P<chr>(?:u8|u|U|L)?'(?:\\.|[^'\\\n])+')
  | (?P<comment>//[^\n]*|/\*(?:.|\n)*?\*/)
  | (?P<num>\.?\d(?:[\w.']|[eEpP][+-])*)
  | (?P<id>[A-Za-z_]\w*)
  | (?P<op>::|->|\.\.\.|[{}()\[\]<>;,=*&:~!?.+\-/%|^#])
  | (?P<nl>\n)
  | (?P<sp>[ \t\r\f\v]+|\\\n)
  | (?P<other>.)
""", re.VERBOSE)


def tokens(text):
    """(kind, text, line) of each token; strings become one "str" token, comments and space go."""
    line = 1
    out = []
    for m in TOKEN.finditer(text):
        kind = m.lastgroup
        value = m.group(0)
        if kind in ('raw', 'str', 'chr'):
            out.append(('str', '""', line))
        elif kind in ('id', 'num', 'op', 'other'):
            out.append((kind if kind != 'num' else 'num', value, line))
        elif kind == 'nl':
            out.append(('nl', '\n', line))
        line += value.count('\n')
    return out


def split_preprocessor(toks):
    """The code's tokens without preprocessor lines, and the macros the file leaves defined."""
    code, macros = [], {}
    at_line_start = True
    i = 0
    while i < len(toks):
        kind, value, line = toks[i]
        if kind == 'nl':
            at_line_start = True
            i += 1
            continue
        if at_line_start and value == '#':
            j = i + 1
            while j < len(toks) and toks[j][0] != 'nl':
                j += 1
            words = [t[1] for t in toks[i + 1:j]]
            if len(words) >= 2 and words[0] == 'define':
                macros[words[1]] = line
            elif len(words) >= 2 and words[0] == 'undef':
                macros.pop(words[1], None)
            i = j
            continue
        at_line_start = False
        code.append(toks[i])
        i += 1
    return code, macros


def skip_balanced(toks, i, open_, close):
    """Index after the bracket that closes toks[i] (an opening bracket)."""
    depth = 0
    while i < len(toks):
        if toks[i][1] == open_:
            depth += 1
        elif toks[i][1] == close:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


def strip_noise(stmt):
    """The statement without template heads, attributes and alignas/__attribute__/decltype groups."""
    out = []
    i = 0
    while i < len(stmt):
        v = stmt[i][1]
        if v == 'template' and i + 1 < len(stmt) and stmt[i + 1][1] == '<':
            i = skip_balanced(stmt, i + 1, '<', '>')
            continue
        if v == '[' and i + 1 < len(stmt) and stmt[i + 1][1] == '[':
            i = skip_balanced(stmt, i, '[', ']')
            continue
        if v in ('alignas', '__attribute__', 'decltype', 'noexcept', 'requires') and i + 1 < len(stmt) and \
                stmt[i + 1][1] == '(':
            i = skip_balanced(stmt, i + 1, '(', ')')
            continue
        out.append(stmt[i])
        i += 1
    return out


def top_level_index(stmt, wanted):
    """Index of the first token in `wanted` outside any bracket pair, or -1."""
    depth = 0
    for i, (_, v, _) in enumerate(stmt):
        if depth == 0 and v in wanted:
            return i
        if v in ('(', '[', '{'):
            depth += 1
        elif v in (')', ']', '}'):
            depth -= 1
        elif v == '<' and i > 0 and stmt[i - 1][0] == 'id' and stmt[i - 1][1] not in ('operator',):
            depth += 1
        elif v == '>' and depth > 0:
            depth -= 1
    return -1


def declared(stmt, local_scope, with_body):
    """The names a namespace-scope statement declares as (name, kind), kind 'local' for names with internal
    linkage or types, None when it declares nothing this check follows. `local_scope`: inside an anonymous
    namespace. `with_body`: the statement is followed by a brace block (a definition's body or an initializer)."""
    stmt = strip_noise(stmt)
    if not stmt:
        return []
    words = [v for _, v, _ in stmt]
    if words[0] == 'using':
        if len(words) > 1 and words[1] == 'namespace':
            return []  # reported separately, only at file scope
        eq = top_level_index(stmt, {'='})
        return [(words[1], 'alias')] if eq == 2 else []
    if words[0] == 'typedef':
        ids = [v for k, v, _ in stmt if k == 'id' and v not in KEYWORDS]
        return [(ids[-1], 'alias')] if ids else []
    if words[0] in ('static_assert', 'namespace', 'extern', 'friend'):
        return []
    for lead in ('class', 'struct', 'union', 'enum'):
        if lead in words[:3] and (with_body or words[-1] not in (';',)) and top_level_index(stmt, {'='}) < 0:
            k = words.index(lead)
            rest = stmt[k + 1:]
            if rest and rest[0][1] in ('class', 'struct'):
                rest = rest[1:]
            if not with_body:
                return []  # a declaration of the type only
            if rest and rest[0][0] == 'id' and rest[0][1] not in KEYWORDS:
                if len(rest) > 1 and rest[1][1] == '::':
                    return []  # a nested or another namespace's type defined here
                return [(rest[0][1], 'type')]
            return []
    # A function or a variable: the head before an initializer.
    eq = top_level_index(stmt, {'='})
    head = stmt if eq < 0 else stmt[:eq]
    paren = top_level_index(head, {'('})
    specifiers = set(words[:max(paren, 0) or len(head)])
    internal = local_scope or 'static' in specifiers
    if paren > 0:
        name_at = paren - 1
        if head[name_at][0] != 'id' or head[name_at][1] in KEYWORDS or MACRO.fullmatch(head[name_at][1]):
            return []
        if name_at > 0 and head[name_at - 1][1] in ('::', '~', 'operator'):
            return []
        # A variable made with parentheses ("T name(args);") reads as a function; either is a name.
        return [(head[name_at][1], 'function')] if internal else []
    ids = [(i, v) for i, (k, v, _) in enumerate(head) if k == 'id']
    if not ids:
        return []
    name_at, name = ids[-1]
    if name in KEYWORDS or (name_at > 0 and head[name_at - 1][1] == '::'):
        return []
    head_words = [v for _, v, _ in head]
    constant = 'constexpr' in head_words or ('const' in head_words and '*' not in head_words) or \
        (name_at > 0 and head_words[name_at - 1] == 'const')
    if 'inline' in head_words or 'extern' in head_words:
        return []
    return [(name, 'variable')] if internal or constant else []


def enumerators(body):
    """The names an unscoped enum's body declares."""
    names = []
    expect = True
    depth = 0
    for k, v, _ in body:
        if v in ('(', '{', '['):
            depth += 1
        elif v in (')', '}', ']'):
            depth -= 1
        elif depth == 0 and v == ',':
            expect = True
        elif expect and depth == 0 and k == 'id':
            names.append(v)
            expect = False
    return names


def file_local_names(text):
    """{name: (line, alias)} of the file-local names of a source text (see the module's description); `alias` is
    the aliased type's text for an alias, else None. Names are taken without the namespaces around them: one
    batch's files see each other's names from whatever namespace they share, and a rule on the bare name is one
    a reader can keep."""
    code, macros = split_preprocessor(tokens(text))
    names = {f'macro {m}': (line, None) for m, line in macros.items()}
    # Scopes: (kind, named namespaces around); kind 'file', 'named', 'anon' (inside an anonymous namespace) or
    # 'other' (a class, a function, an initializer).
    scopes = [('file', '')]
    stmt = []
    done = False  # the statement's names are taken already (a definition with a body)
    i = 0

    def take(found, line, prefix, statement):
        for name, kind in found:
            alias = None
            if kind == 'alias':
                words = [w for _, w, _ in statement]
                alias = ' '.join(words[words.index('=') + 1:] if '=' in words else words[1:-1])
            names.setdefault(name, (line, alias))

    while i < len(code):
        kind, v, line = code[i]
        scope, prefix = scopes[-1]
        if scope == 'other':
            if v == '{':
                scopes.append(('other', prefix))
            elif v == '}':
                scopes.pop()
            i += 1
            continue
        if v == '{' and sum((w == '(') - (w == ')') for _, w, _ in stmt) > 0:
            # Braces inside parentheses (a default argument `= {}`, a braced argument) are part of the
            # statement, not a body: taken as one, they hid the names defined after that function.
            end = skip_balanced(code, i, '{', '}')
            stmt.extend(code[i:end])
            i = end
            continue
        if v == '{':
            words = [w for _, w, _ in stmt]
            if words[:1] == ['namespace'] or words[:2] == ['inline', 'namespace']:
                named = ''.join(words[words.index('namespace') + 1:])
                if named:
                    scopes.append(('named' if scope != 'anon' else 'anon', prefix + named + '::'))
                else:
                    scopes.append(('anon', prefix))
                stmt, done = [], False
            elif words[:2] == ['extern', '""']:
                scopes.append((scope, prefix))
                stmt, done = [], False
            else:
                head = strip_noise(stmt)
                hw = [w for _, w, _ in head]
                end = skip_balanced(code, i, '{', '}')
                is_type = bool({'class', 'struct', 'union', 'enum'} & set(hw[:3]))
                if 'enum' in hw[:3] and not ({'class', 'struct'} & set(hw[:3])) and \
                        top_level_index(head, {'='}) < 0 and scope == 'anon':
                    for n in enumerators(code[i + 1:end - 1]):
                        names.setdefault(n, (code[i][2], None))
                if not done:
                    take(declared(stmt, scope == 'anon', True), stmt[0][2] if stmt else line, prefix, stmt)
                done = True
                i = end
                # A definition's body ends the statement; a type or an initializer goes on to its ';'.
                if top_level_index(head, {'='}) < 0 and not is_type and top_level_index(head, {'('}) >= 0:
                    stmt, done = [], False
                continue
            i += 1
            continue
        if v == '}':
            scopes.pop()
            stmt, done = [], False
            i += 1
            continue
        if v == ';':
            if not done:
                take(declared(stmt, scope == 'anon', False), stmt[0][2] if stmt else line, prefix, stmt)
            stmt, done = [], False
            i += 1
            continue
        # A macro call at namespace scope with nothing after it on its line (TEST(...) { is followed by '{').
        if kind == 'id' and not stmt and MACRO.fullmatch(v) and i + 1 < len(code) and code[i + 1][1] == '(':
            end = skip_balanced(code, i + 1, '(', ')')
            if end < len(code) and code[end][1] not in ('{', ';') and code[end][2] > code[end - 1][2]:
                i = end
                continue
        stmt.append(code[i])
        i += 1
    return names


def clashes(targets):
    """targets: {target: [source paths]}. Yields (target, name, [(path, line)]) for names in two files or more."""
    cache = {}
    for target in sorted(targets):
        where = defaultdict(list)
        for path in targets[target]:
            if path not in cache:
                with open(path, encoding='utf-8', errors='replace') as f:
                    cache[path] = file_local_names(f.read())
            for name, (line, alias) in cache[path].items():
                where[name].append((path, line, alias))
        for name in sorted(where):
            places = where[name]
            # One alias made again for the same type is allowed; anything else named twice is not.
            same_alias = all(p[2] is not None and p[2] == places[0][2] for p in places)
            if len(places) > 1 and not same_alias:
                yield target, name, [(p, line) for p, line, _ in places]


def main(argv):
    targets = defaultdict(list)
    if argv[:1] == ['--files']:
        targets['files'] = argv[1:]
    elif len(argv) == 1:
        with open(argv[0]) as f:
            for row in f:
                if '\t' in row:
                    target, path = row.rstrip('\n').split('\t', 1)
                    targets[target].append(path)
    else:
        print(__doc__)
        return 2
    count = 0
    for target, name, places in clashes(targets):
        count += 1
        print(f'{target}: {name} in ' + ', '.join(f'{p}:{line}' for p, line in places))
    print(f'{count} clash(es) within a target\'s batched files')
    return 1 if count else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
