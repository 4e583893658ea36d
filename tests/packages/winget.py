#!/usr/bin/env python3
"""Checks the winget manifests the Windows build writes (build/windows/packages/winget).

  winget.py validate [--schemas DIR] <winget folder> <setup.exe> <package.msi>
      The folder holds exactly the three files of a multi-file manifest
      (version, installer, defaultLocale), named as winget's repository names
      them, each opening with its schema line; each is YAML that the schema
      of its type accepts (DIR, by default ../shared/winget-schema beside the
      repository, holds manifest.<type>.1.10.0.json); the three agree on
      PackageIdentifier, PackageVersion and ManifestVersion; there is one
      per-user and one all-users installer, each with the setup program's
      SHA-256 (upper-case hex), the setup program's switch for its scope, its
      default folder, the elevation it needs, and exit codes 1 (cancelled)
      and 2 (a file in use) mapped; the Apps & Features entry names what the
      setup program registers. One more installer, of type wix, is the
      Windows Installer package: for all users, with its SHA-256, the
      ProductCode and UpgradeCode of its Property table (msiinfo), and an
      Apps & Features entry that names them.
  winget.py entries [--type wix] <winget folder> <user|machine> <reg file>
      The uninstall key that `reg export` wrote to <reg file> (UTF-16 with a
      byte order mark as Windows and Wine write it, or REGEDIT4 text) is the
      one the installer of that scope (and type, nullsoft unless given)
      promises: in the scope's hive
      (HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE), named by ProductCode, with
      the DisplayName, DisplayVersion and Publisher of AppsAndFeaturesEntries.

Prints one line per problem found and exits 1, or prints one summary line and
exits 0; exits 2 when it cannot check (a missing file or schema folder).
Needs python3-yaml and python3-jsonschema (WINPKG_PACKAGES in
scripts/packages.sh).
"""

import argparse
import hashlib
import json
import os
import re
import subprocess
import sys

import jsonschema
import yaml

MANIFEST_VERSION = "1.10.0"
TYPES = ("version", "installer", "defaultLocale")

# What the setup program (packaging/windows/setup.nsi) does in each scope:
# the switch that picks it, where it installs by default, the hive of its
# uninstall entry, and the elevation it needs. A per-user install is the
# signed-in user's: winget must never run it elevated on their behalf (it
# would install into, and start Kiv with, rights the user did not start it
# with).
SCOPES = {
    "user": {
        "switch": "/CurrentUser",
        "folder": "%LOCALAPPDATA%\\Programs\\Kiv",
        "hive": "HKEY_CURRENT_USER",
        "elevation": "elevationProhibited",
    },
    "machine": {
        "switch": "/AllUsers",
        "folder": "%ProgramFiles%\\Kiv",
        "hive": "HKEY_LOCAL_MACHINE",
        "elevation": "elevationRequired",
    },
}
INSTALLER_TYPE = "nullsoft"
MSI_TYPE = "wix"
ARCHITECTURE = "x64"
# Exit codes of the setup program other than 0, and what winget is to make of
# them.
RETURN_CODES = {1: "cancelledByUser", 2: "fileInUse"}
UNINSTALL_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
ENTRY_VALUES = ("DisplayName", "DisplayVersion", "Publisher")
# Fields the root of an installer manifest gives every installer that does
# not set them itself.
NOT_INHERITED = {"PackageIdentifier", "PackageVersion", "Installers", "ManifestType",
                 "ManifestVersion"}


class CannotCheck(Exception):
    """An input is missing or unreadable: nothing can be said of the manifests."""


def schema_line(kind, version):
    return "# yaml-language-server: $schema=https://aka.ms/winget-manifest.%s.%s.schema.json" % (
        kind, version)


def default_schemas():
    repo = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    return os.path.join(os.path.dirname(repo), "shared", "winget-schema")


def load_schemas(folder):
    if not os.path.isdir(folder):
        raise CannotCheck("no schema folder %s (give its path with --schemas)" % folder)
    schemas = {}
    for kind in TYPES:
        path = os.path.join(folder, "manifest.%s.%s.json" % (kind, MANIFEST_VERSION))
        try:
            with open(path, encoding="utf-8") as f:
                schemas[kind] = json.load(f)
        except OSError as e:
            raise CannotCheck("cannot read the schema %s: %s" % (path, e.strerror))
    return schemas


def load_manifests(folder, problems):
    """{type: (file name, first line, document)} of the manifests in folder."""
    try:
        names = sorted(os.listdir(folder))
    except OSError as e:
        raise CannotCheck("cannot read the folder %s: %s" % (folder, e.strerror))
    found = {}
    for name in names:
        path = os.path.join(folder, name)
        if not name.endswith(".yaml") or not os.path.isfile(path):
            problems.append("%s: not a manifest (a .yaml file)" % name)
            continue
        with open(path, "rb") as f:
            raw = f.read()
        try:
            text = raw.decode("utf-8")
        except UnicodeDecodeError:
            problems.append("%s: not UTF-8" % name)
            continue
        try:
            doc = yaml.safe_load(text)
        except yaml.YAMLError as e:
            problems.append("%s: not YAML: %s" % (name, str(e).replace("\n", " ")))
            continue
        if not isinstance(doc, dict):
            problems.append("%s: not a YAML mapping" % name)
            continue
        kind = doc.get("ManifestType")
        if kind not in TYPES:
            problems.append("%s: ManifestType %r is none of %s" % (name, kind, ", ".join(TYPES)))
            continue
        if kind in found:
            problems.append("%s: a second %s manifest, after %s" % (name, kind, found[kind][0]))
            continue
        found[kind] = (name, text.split("\n", 1)[0], doc)
    for kind in TYPES:
        if kind not in found:
            problems.append("no %s manifest in %s" % (kind, folder))
    return found


def schema_problems(name, doc, schema):
    validator = jsonschema.Draft7Validator(schema, format_checker=jsonschema.Draft7Validator.FORMAT_CHECKER)
    out = []
    for error in validator.iter_errors(doc):
        where = "".join("[%d]" % p if isinstance(p, int) else ".%s" % p for p in error.absolute_path)
        out.append("%s: %s: %s" % (name, where.lstrip(".") or "(top)", error.message))
    return sorted(out)


def effective_installers(doc):
    """Each installer with the root's fields it does not set itself."""
    root = {k: v for k, v in doc.items() if k not in NOT_INHERITED}
    out = []
    for installer in doc.get("Installers") or []:
        merged = dict(root)
        merged.update(installer)
        out.append(merged)
    return out


def shown(value):
    return "(none)" if value is None else str(value)


def sha256_of(path):
    h = hashlib.sha256()
    try:
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                h.update(block)
    except OSError as e:
        raise CannotCheck("cannot read the setup program %s: %s" % (path, e.strerror))
    return h.hexdigest().upper()


def check_names(found, problems):
    """The files' names and schema lines, as winget's repository has them."""
    ident = found["version"][2].get("PackageIdentifier")
    locale = found["defaultLocale"][2].get("PackageLocale")
    expected = {
        "version": "%s.yaml" % ident,
        "installer": "%s.installer.yaml" % ident,
        "defaultLocale": "%s.locale.%s.yaml" % (ident, locale),
    }
    for kind in TYPES:
        name, first, doc = found[kind]
        if name != expected[kind]:
            problems.append("%s: the %s manifest of %s is named %s" % (name, kind, ident, expected[kind]))
        line = schema_line(kind, doc.get("ManifestVersion"))
        if first != line:
            problems.append("%s: the first line is %r, not %r" % (name, first, line))


def check_agreement(found, problems):
    for field in ("PackageIdentifier", "PackageVersion", "ManifestVersion"):
        values = [(found[k][0], found[k][2].get(field)) for k in TYPES]
        if len({repr(v) for _, v in values}) != 1:
            problems.append("the manifests disagree on %s: %s" % (
                field, ", ".join("%s in %s" % (v, n) for n, v in values)))
    version = found["version"][2].get("ManifestVersion")
    if version != MANIFEST_VERSION:
        problems.append("%s: ManifestVersion %s, not %s" % (found["version"][0], version, MANIFEST_VERSION))
    default = found["version"][2].get("DefaultLocale")
    locale = found["defaultLocale"][2].get("PackageLocale")
    if default != locale:
        problems.append("%s: DefaultLocale %s, but the defaultLocale manifest is %s" % (
            found["version"][0], default, locale))
    for tag in found["defaultLocale"][2].get("Tags") or []:
        if not isinstance(tag, str) or tag != tag.lower() or re.search(r"\s", tag):
            problems.append("%s: tag %r is not lower-case without spaces" % (found["defaultLocale"][0], tag))


def msi_properties(msi):
    """The Property table of a Windows Installer package, as msiinfo reads it."""
    try:
        out = subprocess.run(["msiinfo", "export", msi, "Property"], check=True,
                             capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError) as e:
        raise CannotCheck("cannot read the Property table of %s: %s" % (msi, e))
    rows = [line.rstrip("\r").split("\t", 1) for line in out.splitlines()[3:]]
    return {row[0]: row[1] for row in rows if len(row) == 2}


def check_msi_installer(where, inst, msi, package_version, publisher, problems):
    """The wix installer against the package: what it is, where it goes, its
    hash and its codes."""
    msi_hash = sha256_of(msi)
    properties = msi_properties(msi)
    sha = inst.get("InstallerSha256")
    if sha != msi_hash:
        problems.append("%s: InstallerSha256 %s is not the SHA-256 of %s, %s" % (
            where, sha, os.path.basename(msi), msi_hash))
    for field, want in (("Scope", "machine"), ("Architecture", ARCHITECTURE),
                        ("ElevationRequirement", "elevationRequired"),
                        ("ProductCode", properties.get("ProductCode"))):
        if inst.get(field) != want:
            problems.append("%s: %s %s, not %s" % (where, field, shown(inst.get(field)), shown(want)))
    folder = (inst.get("InstallationMetadata") or {}).get("DefaultInstallLocation")
    if folder != SCOPES["machine"]["folder"]:
        problems.append("%s: InstallationMetadata.DefaultInstallLocation %s, not %s" % (
            where, shown(folder), SCOPES["machine"]["folder"]))
    entries = inst.get("AppsAndFeaturesEntries") or []
    if len(entries) != 1:
        problems.append("%s: %d AppsAndFeaturesEntries, not 1" % (where, len(entries)))
        return
    for field, value in (("ProductCode", properties.get("ProductCode")),
                         ("UpgradeCode", properties.get("UpgradeCode")),
                         ("DisplayVersion", package_version),
                         ("Publisher", publisher),
                         ("InstallerType", MSI_TYPE)):
        if entries[0].get(field) != value:
            problems.append("%s: AppsAndFeaturesEntries %s %s, not %s" % (
                where, field, shown(entries[0].get(field)), shown(value)))


def check_installers(found, setup, msi, problems):
    name, _, doc = found["installer"]
    package_version = doc.get("PackageVersion")
    publisher = found["defaultLocale"][2].get("Publisher")
    setup_hash = sha256_of(setup)
    setup_name = os.path.basename(setup)
    scopes = {}
    msi_installers = 0
    for i, inst in enumerate(effective_installers(doc)):
        scope = inst.get("Scope")
        where = "%s: Installers[%d] (%s)" % (name, i, scope)
        if inst.get("InstallerType") == MSI_TYPE:
            msi_installers += 1
            check_msi_installer(where, inst, msi, package_version, publisher, problems)
            continue
        if scope not in SCOPES:
            problems.append("%s: Scope is %r, not user or machine" % (where, scope))
            continue
        scopes.setdefault(scope, []).append(i)
        want = SCOPES[scope]
        sha = inst.get("InstallerSha256")
        if not isinstance(sha, str) or sha.upper() != setup_hash:
            problems.append("%s: InstallerSha256 %s is not the SHA-256 of %s, %s" % (
                where, sha, setup_name, setup_hash))
        elif sha != setup_hash:
            problems.append("%s: InstallerSha256 %s is not in upper case" % (where, sha))
        if inst.get("InstallerType") != INSTALLER_TYPE:
            problems.append("%s: InstallerType %s, not %s" % (where, shown(inst.get("InstallerType")), INSTALLER_TYPE))
        if inst.get("Architecture") != ARCHITECTURE:
            problems.append("%s: Architecture %s, not %s" % (where, shown(inst.get("Architecture")), ARCHITECTURE))
        switches = inst.get("InstallerSwitches") or {}
        if switches.get("Custom") != want["switch"]:
            problems.append("%s: InstallerSwitches.Custom %s, not %s" % (where, shown(switches.get("Custom")), want["switch"]))
        if inst.get("ElevationRequirement") != want["elevation"]:
            problems.append("%s: ElevationRequirement %s, not %s" % (
                where, shown(inst.get("ElevationRequirement")), shown(want["elevation"])))
        folder = (inst.get("InstallationMetadata") or {}).get("DefaultInstallLocation")
        if folder != want["folder"]:
            problems.append("%s: InstallationMetadata.DefaultInstallLocation %s, not %s" % (where, shown(folder), want["folder"]))
        mapped = {}
        for code in inst.get("ExpectedReturnCodes") or []:
            mapped.setdefault(code.get("InstallerReturnCode"), []).append(code.get("ReturnResponse"))
        for code, response in RETURN_CODES.items():
            if mapped.get(code) != [response]:
                problems.append("%s: exit code %d is mapped to %s, not %s" % (
                    where, code, " and ".join(map(str, mapped.get(code) or ["nothing"])), response))
        entries = inst.get("AppsAndFeaturesEntries") or []
        if len(entries) != 1:
            problems.append("%s: %d AppsAndFeaturesEntries, not 1" % (where, len(entries)))
            continue
        entry = entries[0]
        for field, value in (("ProductCode", inst.get("ProductCode")),
                             ("DisplayVersion", package_version),
                             ("Publisher", publisher),
                             ("InstallerType", INSTALLER_TYPE)):
            if entry.get(field) != value:
                problems.append("%s: AppsAndFeaturesEntries %s %s, not %s" % (where, field, shown(entry.get(field)), shown(value)))
    for scope in SCOPES:
        count = len(scopes.get(scope, []))
        if count != 1:
            problems.append("%s: %d installers of scope %s, not 1" % (name, count, scope))
    if msi_installers != 1:
        problems.append("%s: %d installers of type %s, not 1" % (name, msi_installers, MSI_TYPE))
    return setup_hash


def validate(args):
    schemas = load_schemas(args.schemas)
    if not os.path.isfile(args.setup):
        raise CannotCheck("no setup program %s" % args.setup)
    if not os.path.isfile(args.msi):
        raise CannotCheck("no Windows Installer package %s" % args.msi)
    problems = []
    found = load_manifests(args.folder, problems)
    for kind, (name, _, doc) in sorted(found.items()):
        problems.extend(schema_problems(name, doc, schemas[kind]))
    if problems:
        return problems, None
    check_names(found, problems)
    check_agreement(found, problems)
    check_installers(found, args.setup, args.msi, problems)
    doc = found["version"][2]
    return problems, "winget: %s %s: %d manifests valid (schema %s); user and machine installers of %s, machine installer of %s" % (
        doc["PackageIdentifier"], doc["PackageVersion"], len(found), MANIFEST_VERSION,
        os.path.basename(args.setup), os.path.basename(args.msi))


def read_reg(path):
    """[(key, {value name: value})] of a .reg file, in its order. Strings are
    str, dwords int, other types their text as written."""
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError as e:
        raise CannotCheck("cannot read %s: %s" % (path, e.strerror))
    if raw.startswith(b"\xff\xfe"):
        text = raw[2:].decode("utf-16-le")
    elif raw.startswith(b"\xef\xbb\xbf"):
        text = raw[3:].decode("utf-8")
    else:
        text = raw.decode("utf-8")
    lines = text.replace("\r\n", "\n").split("\n")
    if lines[0] not in ("Windows Registry Editor Version 5.00", "REGEDIT4"):
        raise CannotCheck("%s: not a registry export (it opens with %r)" % (path, lines[0]))
    # A value's data may go on over several lines, each but the last ending in
    # a backslash.
    logical = []
    for line in lines[1:]:
        if logical and logical[-1].endswith("\\") and not logical[-1].startswith("["):
            logical[-1] = logical[-1][:-1] + line.strip()
        else:
            logical.append(line)
    keys = []
    for line in logical:
        if not line or line.startswith(";"):
            continue
        if line.startswith("[") and line.endswith("]"):
            keys.append((line[1:-1], {}))
            continue
        if not keys:
            raise CannotCheck("%s: a value before the first key: %r" % (path, line))
        name, rest = read_reg_string(line) if line.startswith('"') else ("", line[1:])
        if not rest.startswith("="):
            raise CannotCheck("%s: not a value line: %r" % (path, line))
        data = rest[1:]
        if data.startswith('"'):
            value, tail = read_reg_string(data)
            if tail:
                raise CannotCheck("%s: text after a string value: %r" % (path, line))
        elif data.startswith("dword:"):
            value = int(data[6:], 16)
        else:
            value = data
        keys[-1][1][name] = value
    return keys


def read_reg_string(text):
    """The quoted string text opens with, unescaped, and what follows it."""
    out = []
    i = 1
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            out.append(text[i + 1])
            i += 2
        elif c == '"':
            return "".join(out), text[i + 1:]
        else:
            out.append(c)
            i += 1
    raise CannotCheck("an unterminated string in %r" % text)


def entries(args):
    problems = []
    found = load_manifests(args.folder, problems)
    if "installer" not in found:
        return problems, None
    name, _, doc = found["installer"]
    installers = [i for i in effective_installers(doc)
                  if i.get("Scope") == args.scope and i.get("InstallerType") == args.type]
    if len(installers) != 1:
        return ["%s: %d installers of scope %s and type %s, not 1" % (
            name, len(installers), args.scope, args.type)], None
    inst = installers[0]
    product_code = inst.get("ProductCode")
    entry = (inst.get("AppsAndFeaturesEntries") or [{}])[0]
    if entry.get("ProductCode", product_code) != product_code:
        problems.append("%s: ProductCode %s, but AppsAndFeaturesEntries names %s" % (
            name, product_code, entry.get("ProductCode")))
    keys = read_reg(args.reg)
    reg_name = os.path.basename(args.reg)
    if not keys:
        return ["%s: no key in it" % reg_name], None
    key, values = keys[0]
    hive, _, path = key.partition("\\")
    want_hive = SCOPES[args.scope]["hive"]
    want_path = UNINSTALL_KEY + str(product_code)
    if hive != want_hive:
        problems.append("%s: the key %s is in %s, not in %s as a %s install's is" % (
            reg_name, key, hive, want_hive, args.scope))
    if path.lower() != want_path.lower():
        problems.append("%s: the key %s is not %s\\%s (ProductCode %s)" % (
            reg_name, key, want_hive, want_path, product_code))
    for field in ENTRY_VALUES:
        want = entry.get(field)
        if field not in values:
            problems.append("%s: no %s in %s (the manifest says %s)" % (reg_name, field, key, want))
        elif values[field] != want:
            problems.append("%s: %s is %s, the manifest says %s" % (reg_name, field, values[field], want))
    return problems, "winget: the %s uninstall entry %s matches %s (%s)" % (
        args.scope, key, name, ", ".join("%s %s" % (f, entry.get(f)) for f in ENTRY_VALUES))


def main():
    parser = argparse.ArgumentParser(
        prog="winget.py", description="Checks the winget manifests of the Windows build.")
    sub = parser.add_subparsers(dest="command", required=True)
    v = sub.add_parser("validate", help="the manifests against the schemas and the setup program")
    v.add_argument("--schemas", default=default_schemas(),
                   help="folder of the manifest.<type>.1.10.0.json schemas (default: %(default)s)")
    v.add_argument("folder")
    v.add_argument("setup")
    v.add_argument("msi")
    e = sub.add_parser("entries", help="an installer's Apps & Features entry against a .reg export")
    e.add_argument("--type", default=INSTALLER_TYPE, choices=(INSTALLER_TYPE, MSI_TYPE),
                   help="the installer's type (default: %(default)s)")
    e.add_argument("folder")
    e.add_argument("scope", choices=sorted(SCOPES))
    e.add_argument("reg")
    args = parser.parse_args()
    try:
        problems, summary = (validate if args.command == "validate" else entries)(args)
    except CannotCheck as e:
        print("winget: %s" % e, file=sys.stderr)
        return 2
    if problems:
        for p in problems:
            print("winget: %s" % p, file=sys.stderr)
        return 1
    print(summary)
    return 0


if __name__ == "__main__":
    sys.exit(main())
