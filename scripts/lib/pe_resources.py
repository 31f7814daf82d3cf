#!/usr/bin/env python3
"""Reads the resources of Windows programs and DLLs (PE files) on Linux.

    pe_resources.py versions FOLDER   one line "PATH<TAB>VERSION" for each
                                      PE file under FOLDER with a version
                                      resource (PATH relative to FOLDER,
                                      sorted; VERSION the file version of
                                      its fixed part, a.b.c.d)
    pe_resources.py manifest FILE     the application manifest the file
                                      carries (resource type 24, id 1)

make_msi (scripts/lib/msi.sh) puts the versions into the MSI's File table;
the Windows tests read the program's manifest with it. Files that are not PE
files are passed over; a PE file whose headers or resources point outside
the file is an error, named in one line.
"""

import os
import struct
import sys

RT_VERSION = 16
RT_MANIFEST = 24
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD
# Bounds for what is read from a file: no header or resource of a program
# comes near them, so a file that needs more is broken or not a program.
MAX_SECTIONS = 96
MAX_DIRECTORY_ENTRIES = 4096
MAX_RESOURCE_SIZE = 16 * 1024 * 1024


class NotPeFile(Exception):
    """The file is not a Windows program or DLL at all."""


class BrokenPeFile(Exception):
    """The file says it is a PE file, but its structures do not hold."""


class PeFile:
    def __init__(self, path):
        self._file = open(path, 'rb')
        self._size = os.fstat(self._file.fileno()).st_size
        self._sections = []
        self._resources_rva = 0
        self._read_headers()

    def close(self):
        self._file.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _read(self, offset, size):
        if offset < 0 or size < 0 or offset + size > self._size:
            raise BrokenPeFile(f'wants bytes {offset}..{offset + size} of a file of {self._size}')
        self._file.seek(offset)
        return self._file.read(size)

    def _read_headers(self):
        if self._size < 64 or self._read(0, 2) != b'MZ':
            raise NotPeFile()
        (pe_offset,) = struct.unpack('<I', self._read(0x3C, 4))
        if pe_offset + 24 > self._size or self._read(pe_offset, 4) != b'PE\0\0':
            raise NotPeFile()
        sections, optional_size = struct.unpack('<2xH12xH2x', self._read(pe_offset + 4, 20))
        if sections > MAX_SECTIONS:
            raise BrokenPeFile(f'claims {sections} sections')
        optional = pe_offset + 24
        (magic,) = struct.unpack('<H', self._read(optional, 2))
        # The data directories follow the fixed part of the optional header,
        # whose size differs between 32-bit (PE32) and 64-bit (PE32+) files.
        directories = {0x10B: 96, 0x20B: 112}.get(magic)
        if directories is None:
            raise BrokenPeFile(f'has an optional header of unknown kind 0x{magic:x}')
        (directory_count,) = struct.unpack('<I', self._read(optional + directories - 4, 4))
        if directory_count > 2 and directories + 3 * 8 <= optional_size:
            self._resources_rva, _ = struct.unpack('<II', self._read(optional + directories + 2 * 8, 8))
        table = optional + optional_size
        for index in range(sections):
            rva, raw_size, raw_offset = struct.unpack('<12xIII16x', self._read(table + 40 * index, 40))
            self._sections.append((rva, raw_offset, raw_size))

    def _offset(self, rva, size):
        """The file offset of size bytes at the relative virtual address rva."""
        for start, raw_offset, raw_size in self._sections:
            if start <= rva and rva + size <= start + raw_size:
                return raw_offset + rva - start
        raise BrokenPeFile(f'has no section holding bytes {rva:#x}..{rva + size:#x}')

    def _directory(self, rva):
        """The entries (id or None for a named one, data offset, is a
        subdirectory) of the resource directory at rva, relative to the
        start of the resources."""
        named, ids = struct.unpack('<12xHH', self._read(self._offset(self._resources_rva + rva, 16), 16))
        if named + ids > MAX_DIRECTORY_ENTRIES:
            raise BrokenPeFile(f'has a resource directory of {named + ids} entries')
        data = self._read(self._offset(self._resources_rva + rva + 16, 8 * (named + ids)), 8 * (named + ids))
        entries = []
        for index in range(named + ids):
            name, target = struct.unpack_from('<II', data, 8 * index)
            entries.append((None if name & 0x80000000 else name, target & 0x7FFFFFFF, bool(target & 0x80000000)))
        return entries

    def resources(self, resource_type, resource_id=None):
        """The data of each resource of that type (and id, if given), in
        each of its languages."""
        if not self._resources_rva:
            return []
        found = []
        for type_id, names, is_directory in self._directory(0):
            if type_id != resource_type or not is_directory:
                continue
            for name_id, languages, is_directory in self._directory(names):
                if (resource_id is not None and name_id != resource_id) or not is_directory:
                    continue
                for _, entry, is_directory in self._directory(languages):
                    if is_directory:
                        raise BrokenPeFile('has a resource tree deeper than type, name and language')
                    rva, size = struct.unpack('<II', self._read(self._offset(self._resources_rva + entry, 8), 8))
                    if size > MAX_RESOURCE_SIZE:
                        raise BrokenPeFile(f'has a resource of {size} bytes')
                    found.append(self._read(self._offset(rva, size), size))
        return found

    def file_version(self):
        """The file version of the version resource's fixed part (a.b.c.d),
        or None when the file has no version resource."""
        for data in self.resources(RT_VERSION):
            # VS_VERSIONINFO: length, value length, type, the key
            # "VS_VERSION_INFO" in UTF-16 with its zero, padding to 32 bits,
            # then VS_FIXEDFILEINFO.
            key = 'VS_VERSION_INFO\0'.encode('utf-16-le')
            start = (6 + len(key) + 3) & ~3
            if len(data) < start + 16 or data[6:6 + len(key)] != key:
                raise BrokenPeFile('has a version resource without the key VS_VERSION_INFO')
            signature, _, high, low = struct.unpack_from('<IIII', data, start)
            if signature != FIXED_FILE_INFO_SIGNATURE:
                raise BrokenPeFile('has a version resource without its fixed part')
            return f'{high >> 16}.{high & 0xFFFF}.{low >> 16}.{low & 0xFFFF}'
        return None


def versions(folder):
    for directory, subdirectories, files in os.walk(folder):
        subdirectories.sort()
        for name in sorted(files):
            path = os.path.join(directory, name)
            try:
                with PeFile(path) as pe:
                    version = pe.file_version()
            except NotPeFile:
                continue
            except BrokenPeFile as error:
                raise BrokenPeFile(f'{path} {error}') from None
            if version is not None:
                print(f'{os.path.relpath(path, folder)}\t{version}')


def manifest(path):
    try:
        with PeFile(path) as pe:
            found = pe.resources(RT_MANIFEST, 1)
    except NotPeFile:
        raise BrokenPeFile(f'{path} is not a Windows program or DLL') from None
    except BrokenPeFile as error:
        raise BrokenPeFile(f'{path} {error}') from None
    if not found:
        raise BrokenPeFile(f'{path} carries no application manifest (resource type 24, id 1)')
    sys.stdout.write(found[0].decode('utf-8'))


def main(arguments):
    if len(arguments) != 2 or arguments[0] not in ('versions', 'manifest'):
        print('usage: pe_resources.py versions FOLDER | manifest FILE', file=sys.stderr)
        return 2
    command, path = arguments
    try:
        if command == 'versions':
            if not os.path.isdir(path):
                raise OSError(f'{path} is no folder')
            versions(path)
        else:
            manifest(path)
    except BrokenPeFile as error:
        print(f'pe_resources.py: {error}', file=sys.stderr)
        return 1
    except (OSError, UnicodeDecodeError) as error:
        print(f'pe_resources.py: {error}', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
