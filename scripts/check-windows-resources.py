#!/usr/bin/python3
"""Reads back the version resource and the application manifest of built Windows files.

Usage: scripts/check-windows-resources.py VERSION FILE...

For each FILE (tavrix.exe, libtavrix.dll, the setup program): the fixed version numbers and
the file type, and the strings Explorer shows under Properties, Details (product name and
version, file version, description, copyright with the license, original file name). For
tavrix.exe also the manifest: the supported systems, long-path awareness and the execution
level. Prints what it read; exits 1 naming every difference. Needs Debian's python3-pefile
(hence /usr/bin/python3, not another python3 on PATH).
"""

import os
import sys
import xml.etree.ElementTree as ET

import pefile

RT_MANIFEST = 24
VFT_APP, VFT_DLL = 1, 2
# Windows 7, 8, 8.1, and 10/11.
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}


def strings_of(pe):
    found = {}
    for info in getattr(pe, "FileInfo", []):
        for block in info:
            if getattr(block, "Key", b"") == b"StringFileInfo":
                for table in block.StringTable:
                    for key, value in table.entries.items():
                        found[key.decode()] = value.decode()
    return found


def manifest_of(pe):
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return None, None
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != RT_MANIFEST:
            continue
        for name in kind.directory.entries:
            for language in name.directory.entries:
                data = language.data.struct
                return name.id, pe.get_data(data.OffsetToData, data.Size)
    return None, None


def check(path, version, problems):
    name = os.path.basename(path)
    setup = name.endswith("-setup.exe")
    pe = pefile.PE(path)
    fixed = pe.VS_FIXEDFILEINFO[0] if hasattr(pe, "VS_FIXEDFILEINFO") else None
    if fixed is None:
        problems.append(f"{name}: no version resource")
        return
    numbers = (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF, fixed.FileVersionLS >> 16,
               fixed.FileVersionLS & 0xFFFF)
    file_version = ".".join(map(str, numbers))
    print(f"{name}: file version {file_version}, file type {fixed.FileType}")
    expected_numbers = tuple(int(part) for part in version.split(".")) + (0,)
    if numbers != expected_numbers:
        problems.append(f"{name}: file version {file_version}, expected {version}.0")
    strings = strings_of(pe)
    for key in sorted(strings):
        print(f"  {key}: {strings[key]}")
    expected = {"ProductName": "tavrix", "ProductVersion": version, "FileVersion": version}
    if not setup:
        expected["OriginalFilename"] = name
        kind = VFT_DLL if name.endswith(".dll") else VFT_APP
        if fixed.FileType != kind:
            problems.append(f"{name}: file type {fixed.FileType}, expected {kind}")
        if (fixed.ProductVersionMS, fixed.ProductVersionLS) != (fixed.FileVersionMS, fixed.FileVersionLS):
            problems.append(f"{name}: product and file version differ in the fixed part")
    for key, value in expected.items():
        if strings.get(key) != value:
            problems.append(f"{name}: {key} is {strings.get(key)!r}, expected {value!r}")
    if not strings.get("FileDescription"):
        problems.append(f"{name}: no FileDescription")
    if "MIT License" not in strings.get("LegalCopyright", ""):
        problems.append(f"{name}: the license is not in LegalCopyright")

    if name != "tavrix.exe":
        return
    resource_id, manifest = manifest_of(pe)
    if manifest is None:
        problems.append(f"{name}: no manifest")
        return
    if resource_id != 1:
        problems.append(f"{name}: the manifest is resource {resource_id}, not 1")
    root = ET.fromstring(manifest)
    supported = {e.get("Id").lower() for e in root.iter() if e.tag.endswith("}supportedOS")}
    long_paths = [e.text.strip() for e in root.iter() if e.tag.endswith("}longPathAware")]
    levels = [e.get("level") for e in root.iter() if e.tag.endswith("}requestedExecutionLevel")]
    identity = [e.get("version") for e in root.iter() if e.tag.endswith("}assemblyIdentity")]
    print(f"  manifest: supportedOS {len(supported)}, longPathAware {long_paths}, level {levels}, "
          f"version {identity}")
    if supported != SUPPORTED_OS:
        problems.append(f"{name}: supportedOS {sorted(supported)}")
    if long_paths != ["true"]:
        problems.append(f"{name}: longPathAware is {long_paths}")
    if levels != ["asInvoker"]:
        problems.append(f"{name}: requestedExecutionLevel is {levels}")
    if identity != [f"{version}.0"]:
        problems.append(f"{name}: assembly version {identity}")


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    version = sys.argv[1]
    problems = []
    for path in sys.argv[2:]:
        check(path, version, problems)
    for problem in problems:
        print(f"check-windows-resources: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
