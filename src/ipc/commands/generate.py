#!/usr/bin/env python3
"""Generates both sides of the command list from src/ipc/commands/*.toml.

  generate.py --cpp OUT_DIR      the native headers: OUT_DIR/ipc/commands/<area>.h (one tag per command, with
                                 its name, kind and argument keys) and OUT_DIR/ipc/command_list.h (every name)
  generate.py --ts FILE          the user interface's module (written only when its text changes)
  generate.py --check-ts FILE    fails when FILE is not what --ts would write

The list's format is described at the top of every area file; this script refuses a list it cannot read
with the file and the reason, so that a mistake stops the build instead of producing a half list.
"""
import argparse
import os
import re
import sys
import tomllib

HERE = os.path.dirname(os.path.abspath(__file__))
UI_SRC = os.path.normpath(os.path.join(HERE, "..", "..", "..", "ui", "src"))

# Argument and result types every area may use without declaring them: (C++ type, TypeScript type).
BUILTIN = {
    "string": ("std::string", "string"),
    "bool": ("bool", "boolean"),
    "f32": ("float", "number"),
    "f64": ("double", "number"),
    "u8": ("uint8_t", "number"),
    "u16": ("uint16_t", "number"),
    "u32": ("uint32_t", "number"),
    "u64": ("uint64_t", "number"),
    "i64": ("int64_t", "number"),
    "json": ("Json", "unknown"),
    "null": (None, "null"),
}

NAME_RE = re.compile(r"^[a-z][a-z0-9_]*$")
KEY_RE = re.compile(r"^[A-Za-z][A-Za-z0-9]*$")
TYPE_RE = re.compile(r"^[A-Za-z][A-Za-z0-9]*$")
CPP_KEYWORDS = {"default", "delete", "new", "class", "struct", "namespace", "template", "operator"}


class ListError(Exception):
    pass


def load(directory):
    areas = []
    commands = {}
    types = {}
    for file_name in sorted(os.listdir(directory)):
        if not file_name.endswith(".toml"):
            continue
        path = os.path.join(directory, file_name)
        area = file_name[: -len(".toml")]
        if not NAME_RE.match(area):
            raise ListError(f"{file_name}: an area file is named in lower case with underscores")
        try:
            with open(path, "rb") as f:
                data = tomllib.load(f)
        except tomllib.TOMLDecodeError as e:
            raise ListError(f"{file_name}: {e}") from e
        unknown = set(data) - {"command", "types"}
        if unknown:
            raise ListError(f"{file_name}: unknown sections {sorted(unknown)}")
        for type_name, decl in data.get("types", {}).items():
            if not TYPE_RE.match(type_name) or type_name in BUILTIN:
                raise ListError(f"{file_name}: bad type name {type_name!r}")
            if type_name in types:
                raise ListError(f"{file_name}: type {type_name} is declared in {types[type_name]['file']} too")
            unknown = set(decl) - {"cpp", "include", "ts", "ts_import", "ts_name"}
            if unknown:
                raise ListError(f"{file_name}: type {type_name}: unknown keys {sorted(unknown)}")
            if ("ts" in decl) == ("ts_import" in decl):
                raise ListError(f"{file_name}: type {type_name} needs exactly one of `ts` and `ts_import`")
            types[type_name] = dict(decl, file=file_name)
        entries = []
        for c in data.get("command", []):
            name = c.get("name", "")
            if not NAME_RE.match(name):
                raise ListError(f"{file_name}: bad command name {name!r}")
            if name in commands:
                raise ListError(f"{file_name}: command {name} is listed in {commands[name]['area']}.toml too")
            unknown = set(c) - {"name", "kind", "args", "result", "pending"}
            if unknown:
                raise ListError(f"{file_name}: {name}: unknown keys {sorted(unknown)}")
            if c.get("kind") not in ("sync", "async"):
                raise ListError(f"{file_name}: {name}: kind is \"sync\" or \"async\"")
            if "result" not in c:
                raise ListError(f"{file_name}: {name}: no result")
            args = []
            for key, type_text in c.get("args", {}).items():
                if not KEY_RE.match(key) or key in CPP_KEYWORDS or key in ("name", "kind"):
                    raise ListError(f"{file_name}: {name}: bad argument key {key!r}")
                optional = type_text.endswith("?")
                args.append({"key": key, "type": type_text.rstrip("?"), "optional": optional})
            if not isinstance(c.get("pending", False), bool):
                raise ListError(f"{file_name}: {name}: pending is true or false")
            entry = {"name": name, "kind": c["kind"], "args": args, "result": c["result"], "area": area,
                     "pending": c.get("pending", False)}
            commands[name] = entry
            entries.append(entry)
        areas.append({"area": area, "file": file_name, "commands": entries})
    check_types(commands, types)
    return areas, commands, types


def split_type(type_text):
    """'AudioDevice[]' -> ('AudioDevice', 1)"""
    depth = 0
    while type_text.endswith("[]"):
        type_text = type_text[:-2]
        depth += 1
    return type_text, depth


def check_types(commands, types):
    for c in commands.values():
        for a in c["args"]:
            base, _ = split_type(a["type"])
            if base == "null" or (base not in BUILTIN and base not in types):
                raise ListError(f"{c['area']}.toml: {c['name']}: argument {a['key']} has unknown type {a['type']!r}")
            if base in types and "cpp" not in types[base]:
                raise ListError(f"{c['area']}.toml: {c['name']}: type {base} is an argument but has no `cpp`")
        for part in c["result"].split("|"):
            base, _ = split_type(part.strip())
            if base not in BUILTIN and base not in types:
                raise ListError(f"{c['area']}.toml: {c['name']}: result has unknown type {part.strip()!r}")


def cpp_type(type_text, types):
    base, depth = split_type(type_text)
    t = BUILTIN[base][0] if base in BUILTIN else types[base]["cpp"]
    for _ in range(depth):
        t = f"std::vector<{t}>"
    return t


def ts_type(type_text):
    parts = []
    for part in type_text.split("|"):
        base, depth = split_type(part.strip())
        t = BUILTIN[base][1] if base in BUILTIN else base
        parts.append(t + "[]" * depth)
    return " | ".join(parts)


HEADER_NOTE = "Generated by src/ipc/commands/generate.py from src/ipc/commands/{src}; do not edit."


def area_header(area, types):
    system = {"<cstdint>", "<string>", "<string_view>", "<vector>"}
    own = {"ipc/command_keys.h"}
    for c in area["commands"]:
        for a in c["args"]:
            base, _ = split_type(a["type"])
            if base == "json":
                own.add("records/json_kit.h")
            if base in types and types[base].get("include"):
                own.add(types[base]["include"])
    out = [f"// {HEADER_NOTE.format(src=area['file'])}", "#pragma once", ""]
    out += [f"#include {i}" for i in sorted(system)] + [""] + [f'#include "{i}"' for i in sorted(own)]
    out += ["", "namespace vz::cmd {", ""]
    for c in area["commands"]:
        kind = "Sync" if c["kind"] == "sync" else "Async"
        out.append(f"struct {c['name']} {{")
        out.append(f'  static constexpr std::string_view name = "{c["name"]}";')
        out.append(f"  static constexpr CommandKind kind = CommandKind::{kind};")
        for a in c["args"]:
            holder = "OptionalArg" if a["optional"] else "RequiredArg"
            out.append(f'  static constexpr {holder}<{cpp_type(a["type"], types)}> {a["key"]}{{"{a["key"]}"}};')
        out.append("};")
    out += ["", "}  // namespace vz::cmd", ""]
    return "\n".join(out)


def list_header(commands):
    out = [f"// {HEADER_NOTE.format(src='*.toml')}", "#pragma once", "", "#include <array>", "",
           '#include "ipc/command_keys.h"', "", "namespace vz::cmd {", "",
           "// Every listed command with its kind, in name order; a pending one has no native body yet.",
           f"inline constexpr std::array<ListedCommand, {len(commands)}> kListedCommands{{{{"]
    for name in sorted(commands):
        kind = "Sync" if commands[name]["kind"] == "sync" else "Async"
        pending = "true" if commands[name]["pending"] else "false"
        out.append(f'    {{"{name}", CommandKind::{kind}, {pending}}},')
    out += ["}};", "", "}  // namespace vz::cmd", ""]
    return "\n".join(out)


def ts_module(areas, types, ts_file):
    here = os.path.dirname(os.path.abspath(ts_file))
    out = [f"// {HEADER_NOTE.format(src='*.toml')}",
           "// Run `npm run build` (or python3 src/ipc/commands/generate.py --ts <this file>) after editing the list.",
           ""]
    imports = {}
    for name, decl in sorted(types.items()):
        if "ts_import" in decl:
            target = os.path.join(UI_SRC, decl["ts_import"])
            rel = os.path.relpath(target, here).replace(os.sep, "/")
            if not rel.startswith("."):
                rel = "./" + rel
            source_name = decl.get("ts_name", name)
            imports.setdefault(rel, []).append(source_name if source_name == name else f"{source_name} as {name}")
    for rel in sorted(imports):
        out.append(f"import type {{ {', '.join(sorted(imports[rel]))} }} from '{rel}';")
    exported = sorted(n for n, d in types.items() if "ts_import" in d)
    if exported:
        out.append("")
        out.append(f"export type {{ {', '.join(exported)} }};")
    for name, decl in sorted(types.items()):
        if "ts" not in decl:
            continue
        body = decl["ts"].strip()
        out.append("")
        if body.startswith("{"):
            out.append(f"export interface {name} {body}")
        else:
            out.append(f"export type {name} = {body};")
    out += ["", "// Every command: its arguments (optional ones may be left out or null) and its result.",
            "export interface CommandList {"]
    for area in areas:
        out.append(f"  // {area['file']}")
        for c in area["commands"]:
            if c["args"]:
                fields = []
                for a in c["args"]:
                    t = ts_type(a["type"])
                    fields.append(f"{a['key']}?: {t} | null" if a["optional"] else f"{a['key']}: {t}")
                args = "{ " + "; ".join(fields) + " }"
            else:
                args = "Record<string, never>"
            note = " // pending: no native body yet" if c["pending"] else ""
            out.append(f"  {c['name']}: {{ args: {args}; result: {ts_type(c['result'])} }};{note}")
    out += ["}", "",
            "export type CommandName = keyof CommandList;",
            "export type CommandArgs<N extends CommandName> = CommandList[N]['args'];",
            "export type CommandResult<N extends CommandName> = CommandList[N]['result'];",
            "",
            "// Whether each command answers on the event loop (sync) or as a background task (async).",
            "export const commandKinds: Readonly<Record<CommandName, 'sync' | 'async'>> = {"]
    for area in areas:
        for c in area["commands"]:
            out.append(f"  {c['name']}: '{c['kind']}',")
    out += ["};", ""]
    return "\n".join(out)


def write_if_changed(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--list", default=HERE, help="folder of the area files")
    p.add_argument("--cpp", help="output folder of the native headers")
    p.add_argument("--ts", help="TypeScript module to write")
    p.add_argument("--check-ts", help="TypeScript module to compare")
    args = p.parse_args()
    try:
        areas, commands, types = load(args.list)
    except ListError as e:
        print(f"command list: {e}", file=sys.stderr)
        return 1
    if args.cpp:
        for area in areas:
            write_if_changed(os.path.join(args.cpp, "ipc", "commands", area["area"] + ".h"), area_header(area, types))
        write_if_changed(os.path.join(args.cpp, "ipc", "command_list.h"), list_header(commands))
    if args.ts:
        write_if_changed(args.ts, ts_module(areas, types, args.ts))
    if args.check_ts:
        expected = ts_module(areas, types, args.check_ts)
        try:
            with open(args.check_ts, encoding="utf-8") as f:
                actual = f.read()
        except FileNotFoundError:
            actual = None
        if actual != expected:
            print(f"{args.check_ts} is not generated from the current command list; run `npm run build` in ui/ "
                  "(or src/ipc/commands/generate.py --ts) and commit it", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
