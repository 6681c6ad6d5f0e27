"""The export and import tables of a Windows PE image (a .dll or .pyd),
read with nothing but the standard library: for the tests that check what a
Windows build links and exports, and for making MinGW import libraries from
an interpreter's DLLs."""

import struct
from pathlib import Path
from typing import Dict, List, NamedTuple, Optional, Union

EXECUTABLE_SECTION = 0x20000000  # IMAGE_SCN_MEM_EXECUTE
EXPORT_DIRECTORY, IMPORT_DIRECTORY = 0, 1


class Export(NamedTuple):
    name: str
    is_data: bool  # points into a section that is not executable
    forwarder: Optional[str]  # "module.Name" when the export forwards to another DLL


class Section(NamedTuple):
    address: int
    size: int
    raw_offset: int
    raw_size: int
    characteristics: int


class PEImage:
    def __init__(self, data: bytes):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not a PE image: no MZ header")
        header = self._u32(0x3C)
        if data[header:header + 4] != b"PE\0\0":
            raise ValueError("not a PE image: no PE signature")
        self.machine, section_count = struct.unpack_from("<HH", data, header + 4)
        optional_size = struct.unpack_from("<H", data, header + 20)[0]
        optional = header + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        if magic not in (0x10B, 0x20B):
            raise ValueError(f"unknown optional header magic {magic:#x}")
        self.is_64_bit = magic == 0x20B
        count_at, directories_at = (108, 112) if self.is_64_bit else (92, 96)
        directory_count = self._u32(optional + count_at)
        self.directories = [struct.unpack_from("<II", data, optional + directories_at + 8 * i)
                            for i in range(directory_count)]
        sections_at = optional + optional_size
        self.sections = []
        for i in range(section_count):
            at = sections_at + 40 * i
            size, address, raw_size, raw_offset = struct.unpack_from("<IIII", data, at + 8)
            characteristics = self._u32(at + 36)
            self.sections.append(Section(address, max(size, raw_size), raw_offset, raw_size, characteristics))

    @classmethod
    def read(cls, path: Union[Path, str]) -> "PEImage":
        return cls(Path(path).read_bytes())

    def _u32(self, offset: int) -> int:
        return struct.unpack_from("<I", self.data, offset)[0]

    def _section_of(self, rva: int) -> Section:
        for section in self.sections:
            if section.address <= rva < section.address + section.size:
                return section
        raise ValueError(f"address {rva:#x} lies in no section")

    def _offset(self, rva: int) -> int:
        section = self._section_of(rva)
        return section.raw_offset + rva - section.address

    def _text(self, rva: int) -> str:
        start = self._offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def exports(self) -> List[Export]:
        """Every export by name, in the table's (sorted) order."""
        if len(self.directories) <= EXPORT_DIRECTORY or self.directories[EXPORT_DIRECTORY][0] == 0:
            return []
        table_rva, table_size = self.directories[EXPORT_DIRECTORY]
        table = self._offset(table_rva)
        _, name_count, functions, names, ordinals = struct.unpack_from("<IIIII", self.data, table + 20)
        found = []
        for i in range(name_count):
            name = self._text(self._u32(self._offset(names) + 4 * i))
            ordinal = struct.unpack_from("<H", self.data, self._offset(ordinals) + 2 * i)[0]
            rva = self._u32(self._offset(functions) + 4 * ordinal)
            if table_rva <= rva < table_rva + table_size:
                found.append(Export(name, False, self._text(rva)))
            else:
                data = not self._section_of(rva).characteristics & EXECUTABLE_SECTION
                found.append(Export(name, data, None))
        return found

    def imports(self) -> Dict[str, List[str]]:
        """The names imported from each DLL (keys as the image spells them);
        an import by ordinal shows as "#<ordinal>"."""
        if len(self.directories) <= IMPORT_DIRECTORY or self.directories[IMPORT_DIRECTORY][0] == 0:
            return {}
        entry_size, ordinal_flag = (8, 1 << 63) if self.is_64_bit else (4, 1 << 31)
        entry_format = "<Q" if self.is_64_bit else "<I"
        found = {}  # type: Dict[str, List[str]]
        descriptor = self._offset(self.directories[IMPORT_DIRECTORY][0])
        while True:
            lookup, _, _, name_rva, first_thunk = struct.unpack_from("<IIIII", self.data, descriptor)
            if name_rva == 0:
                return found
            names = found.setdefault(self._text(name_rva), [])
            thunk = self._offset(lookup or first_thunk)
            while True:
                entry = struct.unpack_from(entry_format, self.data, thunk)[0]
                if entry == 0:
                    break
                if entry & ordinal_flag:
                    names.append(f"#{entry & 0xFFFF}")
                else:
                    names.append(self._text((entry & 0x7FFFFFFF) + 2))  # past the hint
                thunk += entry_size
            descriptor += 20
