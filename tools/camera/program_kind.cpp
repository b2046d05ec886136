/*
 * Sorts a package's decrypted bytes into a "#!" script, plain text, an ELF file or binary data,
 * then turns that description into one line of text and a verdict for the camera. describe_program
 * tries the kinds in a fixed order: script first, then the ELF magic, then UTF-8 text, and leaves
 * binary_data when none fits. The ELF path reads the header through elf_reader, walks the program
 * header table for the interpreter and, for 32-bit ARM only, decodes e_flags. program_summary and
 * judge_for_camera only read the finished description, and both name machines through
 * machine_names and file types through the same runnable test.
 */
#include "camera/program_kind.h"

#include "text/utf8_text.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

namespace
{

// The kernel looks at no more of a "#!" line than this (BINPRM_BUF_SIZE).
constexpr std::size_t script_line_limit = 256;
// The kernel refuses a PT_INTERP path longer than PATH_MAX or shorter than one byte and its NUL.
constexpr std::uint64_t interpreter_size_limit = 4096;
// Two bytes is the smallest PT_INTERP that holds one path byte and its terminating NUL.
constexpr std::uint64_t interpreter_size_minimum = 2;

// e_ident class and data values, and header and program header entry sizes, as the ELF standard
// fixes them for 32- and 64-bit files.
constexpr unsigned elf_class_32 = 1;
constexpr unsigned elf_class_64 = 2;
constexpr unsigned elf_data_little = 1;
constexpr unsigned elf_data_big = 2;
constexpr std::size_t elf_header_size_32 = 52;
constexpr std::size_t elf_header_size_64 = 64;
constexpr std::size_t program_header_size_32 = 32;
constexpr std::size_t program_header_size_64 = 56;
constexpr std::uint32_t program_type_interpreter = 3; // PT_INTERP
constexpr unsigned elf_type_executable = 2;           // ET_EXEC
constexpr unsigned elf_type_shared = 3;               // ET_DYN: shared objects and PIE programs

constexpr unsigned machine_arm = 40;
// A 32-bit ARM file's e_flags carries the EABI version in its top byte, and its float ABI bits
// count only from version 5 on.
constexpr std::uint32_t arm_eabi_mask = 0xFF000000;
constexpr unsigned arm_eabi_shift = 24;
constexpr unsigned arm_first_eabi_with_float_flags = 5;
constexpr std::uint32_t arm_float_hard = 0x400;
constexpr std::uint32_t arm_float_soft = 0x200;

struct machine_name {
    unsigned number;
    std::string_view name;
    std::string_view article; // for "an x86-64 program"
};

// Searched one entry at a time by e_machine number; a number missing from the table is shown as
// "machine N", so 50 gives "machine 50" while 183 gives "AArch64".
constexpr std::array<machine_name, 8> machine_names = {{
    {3, "x86", "an"},
    {8, "MIPS", "a"},
    {20, "PowerPC", "a"},
    {21, "PowerPC64", "a"},
    {machine_arm, "ARM", "an"},
    {62, "x86-64", "an"},
    {183, "AArch64", "an"},
    {243, "RISC-V", "a"},
}};

const machine_name *find_machine(unsigned number)
{
    for (const machine_name &entry : machine_names)
        if (entry.number == number)
            return &entry;
    return nullptr;
}

std::string machine_text(unsigned number)
{
    const machine_name *known = find_machine(number);
    return known != nullptr ? std::string(known->name) : "machine " + std::to_string(number);
}

// Package bytes go to a terminal: anything but printable ASCII is shown escaped.
std::string printable(std::string_view text)
{
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // A byte outside printable ASCII becomes four characters, so a carriage return (0x0D)
        // shows as \x0D; the five-byte buffer holds those four and the NUL that snprintf writes.
        if (byte >= 0x20 && byte < 0x7F) {
            shown += c;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        }
    }
    return shown;
}

bool is_blank(unsigned char c)
{
    return c == ' ' || c == '\t';
}

// The "#!" line as the kernel splits it: the interpreter up to the first blank, then one
// argument, the rest of the line with its outer blanks removed.
void read_script_line(const unsigned char *bytes, std::size_t length, program_description &description)
{
    // Only the first 256 bytes are scanned, so a line with no newline among them is cut there;
    // position starts at 2, just past "#!".
    const std::size_t end = length < script_line_limit ? length : script_line_limit;
    std::size_t position = 2;
    std::size_t line_end = position;
    while (line_end < end && bytes[line_end] != '\n')
        ++line_end;
    // '\r' is not blank, so it stays in the word or argument it ends: "#!/bin/sh\r\n" gives the
    // interpreter "/bin/sh\r" and sets this flag.
    description.line_ends_in_carriage_return = line_end > position && bytes[line_end - 1] == '\r';
    while (position < line_end && is_blank(bytes[position]))
        ++position;
    const std::size_t word_start = position;
    while (position < line_end && !is_blank(bytes[position]))
        ++position;
    description.interpreter.assign(reinterpret_cast<const char *>(bytes + word_start), position - word_start);
    while (position < line_end && is_blank(bytes[position]))
        ++position;
    // The argument is trimmed from the right and keeps its inner blanks: "#! /bin/sh -e \n" gives
    // the interpreter "/bin/sh" and the argument "-e".
    std::size_t argument_end = line_end;
    while (argument_end > position && is_blank(bytes[argument_end - 1]))
        --argument_end;
    description.interpreter_argument.assign(reinterpret_cast<const char *>(bytes + position),
                                            argument_end - position);
}

// Well-formed UTF-8 without NUL.
bool is_text(const unsigned char *bytes, std::size_t length)
{
    // Empty input skips the loop and counts as text. Each step moves on by the sequence length, so
    // a NUL lead byte or a sequence that utf8_sequence_length rejects with 0 ends the scan as not
    // text.
    for (std::size_t i = 0; i < length;) {
        const std::size_t sequence = utf8_sequence_length(bytes + i, length - i);
        if (sequence == 0 || bytes[i] == 0)
            return false;
        i += sequence;
    }
    return true;
}

// Bounds-checked reads of the ELF file's fields in its own byte order.
struct elf_reader {
    const unsigned char *bytes;
    std::size_t length;
    bool big_endian;

    bool read(std::uint64_t offset, std::size_t size, std::uint64_t &value) const
    {
        // offset is tested first so that length - offset cannot wrap; together the two tests keep
        // offset + size inside the buffer without adding them.
        if (offset > length || size > length - offset)
            return false;
        value = 0;
        for (std::size_t i = 0; i < size; ++i) {
            // Little-endian reads from the last byte back, so the most significant byte always
            // enters first: bytes 28 00 read with size 2 give 0x0028, which is 40.
            const std::size_t index = big_endian ? i : size - 1 - i;
            value = (value << 8) | bytes[offset + index];
        }
        return true;
    }
};

// The program header table's first PT_INTERP, as the kernel takes it: "" when there is none;
// false when the table or the entry does not hold together.
bool read_interpreter(const elf_reader &elf, bool wide, std::uint64_t table_offset, std::uint64_t entry_size,
                      std::uint64_t entry_count, std::string &interpreter)
{
    // No program headers means no interpreter, not a broken file.
    if (entry_count == 0)
        return true;
    const std::size_t address_size = wide ? 8 : 4;
    // An entry shorter than the format's own size could not hold the fields read below.
    if (entry_size < (wide ? program_header_size_64 : program_header_size_32))
        return false;
    // entry_count and entry_size come from 16-bit fields, so their product cannot overflow 64
    // bits; the whole table must lie inside the file.
    if (table_offset > elf.length || entry_count * entry_size > elf.length - table_offset)
        return false;
    for (std::uint64_t i = 0; i < entry_count; ++i) {
        const std::uint64_t entry = table_offset + i * entry_size;
        std::uint64_t type, offset, size;
        if (!elf.read(entry, 4, type))
            return false;
        if (type != program_type_interpreter)
            continue;
        // p_offset and p_filesz sit at offsets 4 and 16 in a 32-bit entry, and at 8 and 32 in a
        // 64-bit one.
        if (!elf.read(entry + (wide ? 8 : 4), address_size, offset) ||
            !elf.read(entry + (wide ? 32 : 16), address_size, size))
            return false;
        // The segment must fit inside the file and its last byte must be NUL.
        if (size < interpreter_size_minimum || size > interpreter_size_limit || offset > elf.length ||
            size > elf.length - offset || elf.bytes[offset + size - 1] != '\0')
            return false;
        // The kernel takes the first PT_INTERP as a C string.
        const char *path = reinterpret_cast<const char *>(elf.bytes + offset);
        interpreter.assign(path, strnlen(path, size));
        // Any later PT_INTERP entries are never looked at.
        break;
    }
    return true;
}

// A 32-bit ARM program's EABI version and, from the version that marks it, its float ABI.
void read_arm_flags(std::uint64_t flags, program_description &description)
{
    // Flags 0x05000400 give version 5 and hard float; 0x04000000 gives version 4 and leaves
    // float_abi not_applicable.
    description.arm_eabi_version = static_cast<unsigned>((flags & arm_eabi_mask) >> arm_eabi_shift);
    if (description.arm_eabi_version < arm_first_eabi_with_float_flags)
        return;
    // hard is tested first, so a file that marks both is taken as hard-float.
    if (flags & arm_float_hard)
        description.float_abi = arm_float_abi::hard;
    else if (flags & arm_float_soft)
        description.float_abi = arm_float_abi::soft;
    else
        description.float_abi = arm_float_abi::not_marked;
}

// Fills the ELF fields of description; false when the headers do not hold together.
bool read_elf(const unsigned char *bytes, std::size_t length, program_description &description)
{
    constexpr std::size_t ident_class = 4;
    constexpr std::size_t ident_data = 5;
    // The class and data bytes must exist before either is read.
    if (length <= ident_data)
        return false;
    const unsigned elf_class = bytes[ident_class];
    const unsigned data = bytes[ident_data];
    if ((elf_class != elf_class_32 && elf_class != elf_class_64) ||
        (data != elf_data_little && data != elf_data_big))
        return false;
    const bool wide = elf_class == elf_class_64;
    if (length < (wide ? elf_header_size_64 : elf_header_size_32))
        return false;
    const elf_reader elf{bytes, length, data == elf_data_big};

    std::uint64_t file_type, machine, flags, table_offset, entry_size, entry_count;
    const std::size_t address_size = wide ? 8 : 4;
    // These are the offsets of e_type, e_machine, e_flags, e_phoff, e_phentsize and e_phnum in the
    // 32- and 64-bit headers; only e_phoff is address-sized.
    if (!elf.read(16, 2, file_type) || !elf.read(18, 2, machine) || !elf.read(wide ? 48 : 36, 4, flags) ||
        !elf.read(wide ? 32 : 28, address_size, table_offset) || !elf.read(wide ? 54 : 42, 2, entry_size) ||
        !elf.read(wide ? 56 : 44, 2, entry_count))
        return false;

    std::string interpreter;
    if (!read_interpreter(elf, wide, table_offset, entry_size, entry_count, interpreter))
        return false;

    // Nothing is written to description until the header and the interpreter have been read, so a
    // false return leaves it untouched.
    description.kind = program_kind::elf;
    description.interpreter = std::move(interpreter);
    description.class_bits = wide ? 64 : 32;
    description.big_endian = elf.big_endian;
    description.machine = static_cast<unsigned>(machine);
    description.file_type = static_cast<unsigned>(file_type);
    // Only 32-bit ARM gets an EABI version and a float ABI; every other file keeps 0 and
    // not_applicable.
    if (description.machine == machine_arm && !wide)
        read_arm_flags(flags, description);
    return true;
}

bool is_runnable_type(unsigned file_type)
{
    // Executables and shared objects, PIE programs among them, are the only types taken as
    // runnable.
    return file_type == elf_type_executable || file_type == elf_type_shared;
}

std::string file_type_text(unsigned file_type)
{
    // Reached only for types that are not runnable, so 2 and 3 need no wording; any unlisted
    // number is shown as it is.
    switch (file_type) {
    case 1:
        return "relocatable object";
    case 4:
        return "core dump";
    default:
        return "file of type " + std::to_string(file_type);
    }
}

} // namespace

program_description describe_program(const unsigned char *bytes, std::size_t length)
{
    program_description description;
    // Only the first two bytes decide this, so "#!" alone is a script with an empty interpreter.
    if (length >= 2 && bytes[0] == '#' && bytes[1] == '!') {
        description.kind = program_kind::script;
        read_script_line(bytes, length, description);
        return description;
    }
    constexpr std::array<unsigned char, 4> elf_magic = {0x7F, 'E', 'L', 'F'};
    if (length >= elf_magic.size() && std::memcmp(bytes, elf_magic.data(), elf_magic.size()) == 0) {
        // A file that announces ELF and does not hold together runs nowhere.
        if (!read_elf(bytes, length, description))
            description = program_description{};
        return description;
    }
    // Tested last, so a file that starts with the ELF magic never becomes text even when its
    // headers fail. A null pointer with length 0 reaches here and counts as text.
    if (is_text(bytes, length))
        description.kind = program_kind::text;
    return description;
}

std::string program_summary(const program_description &description)
{
    switch (description.kind) {
    case program_kind::script:
        // An empty interpreter comes from "#!" followed only by blanks or by the end of the line.
        if (description.interpreter.empty())
            return "script (#! without an interpreter)";
        if (description.interpreter_argument.empty())
            return "script (#!" + printable(description.interpreter) + ")";
        return "script (#!" + printable(description.interpreter) + " " +
               printable(description.interpreter_argument) + ")";
    case program_kind::text:
        return "text, run by the shell";
    case program_kind::binary_data:
        return "binary data";
    case program_kind::elf:
        break;
    }
    // A 32-bit ARM EABI5 hard-float executable with an interpreter reads "ELF 32-bit little-endian
    // ARM, EABI5, hard-float (armhf), interpreter PATH".
    std::string summary = "ELF " + std::to_string(description.class_bits) + "-bit " +
                          (description.big_endian ? "big-endian " : "little-endian ") +
                          machine_text(description.machine);
    if (description.machine == machine_arm && description.class_bits == 32) {
        if (description.arm_eabi_version > 0)
            summary += ", EABI" + std::to_string(description.arm_eabi_version);
        else
            summary += ", old ABI";
    }
    // float_abi stays not_applicable for every file that is not 32-bit ARM, so nothing is added
    // for those.
    switch (description.float_abi) {
    case arm_float_abi::hard:
        summary += ", hard-float (armhf)";
        break;
    case arm_float_abi::soft:
        summary += ", soft-float (armel)";
        break;
    case arm_float_abi::not_marked:
        summary += ", float ABI not marked";
        break;
    case arm_float_abi::not_applicable:
        break;
    }
    if (!is_runnable_type(description.file_type))
        summary += ", " + file_type_text(description.file_type);
    // Any ELF without PT_INTERP is called static here, whatever its file type.
    if (description.interpreter.empty())
        summary += ", no interpreter (static)";
    else
        summary += ", interpreter " + printable(description.interpreter);
    return summary;
}

int judge_for_camera(const program_description &description, camera_abi abi, std::string &why)
{
    // Scripts and text return 0 and leave why untouched.
    switch (description.kind) {
    case program_kind::script:
    case program_kind::text:
        return 0;
    case program_kind::binary_data:
        why = "binary data, not a script or program: encrypted twice?";
        return -1;
    case program_kind::elf:
        break;
    }
    // The checks stop at the first failure, so a 64-bit x86-64 file is reported as "an x86-64
    // program", not as 64-bit.
    if (description.machine != machine_arm) {
        const machine_name *known = find_machine(description.machine);
        why = known != nullptr ? std::string(known->article) + " " + std::string(known->name) + " program"
                               : "a program for machine " + std::to_string(description.machine);
        return -1;
    }
    if (description.class_bits != 32) {
        why = "a 64-bit program";
        return -1;
    }
    if (description.big_endian) {
        why = "big-endian";
        return -1;
    }
    if (!is_runnable_type(description.file_type)) {
        why = "an ELF " + file_type_text(description.file_type) + ", not a program";
        return -1;
    }
    // With camera_abi::any neither float check applies, and not_marked passes both checks.
    if (abi == camera_abi::armhf && description.float_abi == arm_float_abi::soft) {
        why = "a soft-float (armel) program, the camera is armhf";
        return -1;
    }
    if (abi == camera_abi::armel && description.float_abi == arm_float_abi::hard) {
        why = "a hard-float (armhf) program, the camera is armel";
        return -1;
    }
    return 0;
}
