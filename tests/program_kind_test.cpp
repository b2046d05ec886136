// What a check or patch is and whether the camera could run it: scripts, text, ELF headers built
// here (sound and broken), and real binaries of this machine and its ARM cross toolchains.
#include "camera/program_kind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace
{

using bytes = std::vector<unsigned char>;

// The text's characters become bytes one for one, with no NUL added at the end.
bytes from_text(std::string_view text)
{
    return bytes(text.begin(), text.end());
}

// These are the standard ELF e_machine codes for each architecture.
constexpr unsigned machine_x86 = 3;
constexpr unsigned machine_mips = 8;
constexpr unsigned machine_arm = 40;
constexpr unsigned machine_x86_64 = 62;
constexpr unsigned machine_aarch64 = 183;
// These are ARM e_flags words: the top byte is the EABI version, and 0x400 and 0x200 are the
// hard-float and soft-float marks; eabi4 and eabi5_unmarked carry neither mark.
constexpr std::uint32_t eabi5_hard_float = 0x05000400;
constexpr std::uint32_t eabi5_soft_float = 0x05000200;
constexpr std::uint32_t eabi5_unmarked = 0x05000000;
constexpr std::uint32_t eabi4 = 0x04000000;

// An ELF file header, a PT_LOAD and optionally a PT_INTERP with its path: enough for the reader.
struct elf_layout {
    // 64 selects the ELFCLASS64 layout; any other value builds a 32-bit file.
    int class_bits = 32;
    bool big_endian = false;
    unsigned machine = machine_arm;
    std::uint32_t flags = eabi5_hard_float;
    unsigned file_type = 2; // ET_EXEC
    // An empty path builds the image with no PT_INTERP entry at all, which makes the file static.
    std::string interpreter = "/lib/ld-linux-armhf.so.3";
    // When false, no NUL follows the path, and p_filesz counts only its characters.
    bool interpreter_terminated = true;
    // A nonzero value changes only p_offset; the path bytes are still written right after the
    // table.
    std::uint64_t interpreter_offset = 0; // 0: where the path is written
    // A nonzero value changes only e_phoff; the entries are still written right after the file
    // header.
    std::uint64_t table_offset = 0;       // 0: right after the file header
    // The image is cut to this size only after every field has been written, so the header still
    // describes the full layout.
    std::size_t keep_bytes = 0;           // 0: the whole image
};

// The value is written in size bytes, least significant first, or in mirrored order for
// big-endian; at() throws if a field would fall outside the image.
void put(bytes &image, std::size_t offset, std::size_t size, std::uint64_t value, bool big_endian)
{
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t index = big_endian ? size - 1 - i : i;
        // Byte i is the value shifted down 8*i bits; for example, 0x0102 in 2 little-endian bytes
        // gives 02 01, and in big-endian gives 01 02.
        image.at(offset + index) = static_cast<unsigned char>(value >> (8 * i));
    }
}

bytes elf_image(const elf_layout &layout)
{
    const bool wide = layout.class_bits == 64;
    // ELF sizes: the file header is 52 or 64 bytes, and one program header entry is 32 or 56
    // bytes.
    const std::size_t header_size = wide ? 64 : 52;
    const std::size_t entry_size = wide ? 56 : 32;
    const bool with_interpreter = !layout.interpreter.empty();
    const std::size_t entry_count = with_interpreter ? 2 : 1;
    // The path follows the table; for the default armhf image this is 52 + 2 * 32 = 116.
    const std::size_t path_offset = header_size + entry_count * entry_size;
    const std::size_t path_size = layout.interpreter.size() + (layout.interpreter_terminated ? 1 : 0);
    // The vector starts zero-filled, so every field not set below is 0, and the path's NUL comes
    // from this fill.
    bytes image(path_offset + path_size);
    const bool be = layout.big_endian;

    image[0] = 0x7F;
    image[1] = 'E';
    image[2] = 'L';
    image[3] = 'F';
    // e_ident: EI_CLASS is 1 for 32-bit and 2 for 64-bit, EI_DATA is 1 for little-endian and 2 for
    // big-endian, and EI_VERSION is 1.
    image[4] = wide ? 2 : 1;
    image[5] = be ? 2 : 1;
    image[6] = 1;
    // e_type, e_machine and e_version sit at the same offsets in both classes; the fields from
    // e_phoff on move with the word size.
    put(image, 16, 2, layout.file_type, be);
    put(image, 18, 2, layout.machine, be);
    put(image, 20, 4, 1, be);
    const std::uint64_t table_offset = layout.table_offset != 0 ? layout.table_offset : header_size;
    // e_phoff is 4 bytes in a 32-bit header and 8 in a 64-bit one.
    put(image, wide ? 32 : 28, wide ? 8 : 4, table_offset, be);
    put(image, wide ? 48 : 36, 4, layout.flags, be);
    put(image, wide ? 52 : 40, 2, header_size, be);
    put(image, wide ? 54 : 42, 2, entry_size, be);
    // e_ehsize, e_phentsize and e_phnum; byte 42 of a 32-bit image is the low byte of e_phentsize,
    // which short_entries overwrites later.
    put(image, wide ? 56 : 44, 2, entry_count, be);

    // The first entry has only its p_type set; its offsets and sizes stay zero.
    put(image, header_size, 4, 1, be); // PT_LOAD
    if (with_interpreter) {
        const std::size_t entry = header_size + entry_size;
        const std::uint64_t offset = layout.interpreter_offset != 0 ? layout.interpreter_offset : path_offset;
        put(image, entry, 4, 3, be); // PT_INTERP
        // p_offset is at +4 in a 32-bit entry and at +8 in a 64-bit one, and p_filesz is at +16 or
        // +32.
        put(image, entry + (wide ? 8 : 4), wide ? 8 : 4, offset, be);
        put(image, entry + (wide ? 32 : 16), wide ? 8 : 4, path_size, be);
        // The path is copied to path_offset even when interpreter_offset points elsewhere.
        std::copy(layout.interpreter.begin(), layout.interpreter.end(), image.begin() + path_offset);
    }
    if (layout.keep_bytes != 0)
        image.resize(layout.keep_bytes);
    return image;
}

// The default layout is a little-endian 32-bit ARM EABI5 hard-float executable with
// /lib/ld-linux-armhf.so.3.
elf_layout armhf_program()
{
    return {};
}

elf_layout with_machine(unsigned machine, int class_bits, std::string interpreter)
{
    elf_layout layout;
    layout.machine = machine;
    layout.class_bits = class_bits;
    // The flags are cleared because the EABI marks belong to ARM; the images for other machines
    // carry none.
    layout.flags = 0;
    layout.interpreter = std::move(interpreter);
    return layout;
}

// The description of exactly these bytes, from an allocation of exactly their size, so that the
// sanitizer sees any read past them.
program_description describe(const bytes &content)
{
    // An empty content still gets a one-byte allocation, while the size passed stays 0.
    const std::unique_ptr<unsigned char[]> copy(
        new unsigned char[content.size() + (content.empty() ? 1 : 0)]);
    std::copy(content.begin(), content.end(), copy.get());
    return describe_program(copy.get(), content.size());
}

struct judged {
    // Each field holds the exact reason judge_for_camera must give for that camera_abi, where ""
    // means the program is accepted.
    const char *any; // "" when it could run
    const char *armhf;
    const char *armel;
};

constexpr judged runs_anywhere{"", "", ""};
constexpr const char *binary_data_reason = "binary data, not a script or program: encrypted twice?";
// Binary data is refused with the same reason whatever the camera's ABI is.
constexpr judged refused_as_binary_data{binary_data_reason, binary_data_reason, binary_data_reason};
judged refused_everywhere(const char *why)
{
    return {why, why, why};
}

struct kind_case {
    const char *name;
    bytes content;
    program_kind kind;
    const char *summary;
    judged judgement;
};

void expect_judgement(const program_description &description, const judged &expected)
{
    const std::pair<camera_abi, const char *> abis[] = {{camera_abi::any, expected.any},
                                                        {camera_abi::armhf, expected.armhf},
                                                        {camera_abi::armel, expected.armel}};
    for (const auto &[abi, reason] : abis) {
        // The trace names the ABI, so a failure shows which of the three judgements differed.
        SCOPED_TRACE(abi == camera_abi::any ? "any" : abi == camera_abi::armhf ? "armhf" : "armel");
        std::string why;
        const int result = judge_for_camera(description, abi, why);
        // A result of 0 must come with an empty reason and -1 with a non-empty one, and the reason
        // text must match exactly.
        EXPECT_EQ(result, *reason == '\0' ? 0 : -1);
        EXPECT_EQ(why, reason);
    }
}

void check_cases(const std::vector<kind_case> &cases)
{
    for (const kind_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is described from an exact-size copy, then checked for kind, summary and all
        // three judgements.
        const program_description description = describe(c.content);
        EXPECT_EQ(description.kind, c.kind);
        EXPECT_EQ(program_summary(description), c.summary);
        expect_judgement(description, c.judgement);
    }
}

TEST(program_kind, scripts_and_text)
{
    // The interpreter line is shown with its blanks trimmed and its arguments kept; text without
    // #!, including empty input and a lone "#", counts as text run by the shell. A NUL byte or any
    // invalid or cut-short UTF-8 sequence makes the input binary data.
    check_cases({
        {"sh script", from_text("#!/bin/sh\nexit 0\n"), program_kind::script, "script (#!/bin/sh)",
         runs_anywhere},
        {"env with an argument, blanks around", from_text("#! /usr/bin/env \tpython3  \nprint(1)\n"),
         program_kind::script, "script (#!/usr/bin/env python3)", runs_anywhere},
        {"argument with blanks inside, no newline", from_text("#!/bin/sh -e -x"), program_kind::script,
         "script (#!/bin/sh -e -x)", runs_anywhere},
        // The kernel would look for "/bin/sh\r": the line shows it.
        {"CRLF line end", from_text("#!/bin/sh\r\nexit 0\r\n"), program_kind::script,
         "script (#!/bin/sh\\x0D)", runs_anywhere},
        {"no interpreter", from_text("#!\nexit 0\n"), program_kind::script,
         "script (#! without an interpreter)", runs_anywhere},
        {"UTF-8 text without #!", from_text("# Prüfung 📷\nexit 0\n"), program_kind::text,
         "text, run by the shell", runs_anywhere},
        {"empty", {}, program_kind::text, "text, run by the shell", runs_anywhere},
        {"one #", from_text("#"), program_kind::text, "text, run by the shell", runs_anywhere},
        {"text with a NUL byte", bytes{'e', 'x', 'i', 't', 0, '\n'}, program_kind::binary_data, "binary data",
         refused_as_binary_data},
        {"stray continuation byte", from_text("exit \x80\n"), program_kind::binary_data, "binary data",
         refused_as_binary_data},
        {"overlong slash", from_text("\xC0\xAF"), program_kind::binary_data, "binary data",
         refused_as_binary_data},
        {"overlong three bytes", from_text("\xE0\x80\xAF"), program_kind::binary_data, "binary data",
         refused_as_binary_data},
        {"surrogate", from_text("\xED\xA0\x80"), program_kind::binary_data, "binary data",
         refused_as_binary_data},
        {"past U+10FFFF", from_text("\xF4\x90\x80\x80"), program_kind::binary_data, "binary data",
         refused_as_binary_data},
        {"sequence cut at the end", from_text("exit \xE2\x82"), program_kind::binary_data, "binary data",
         refused_as_binary_data},
        {"ciphertext", bytes{0x8F, 0x3A, 0xD1, 0x07, 0xFE, 0x62, 0x00, 0x9B, 0x45, 0xC8, 0x11, 0xEE},
         program_kind::binary_data, "binary data", refused_as_binary_data},
    });
}

TEST(program_kind, elf_headers)
{
    // Each variant changes the default armhf layout in one or two fields, so each case tests one
    // property.
    elf_layout armel = armhf_program();
    armel.flags = eabi5_soft_float;
    armel.interpreter = "/lib/ld-linux.so.3";
    elf_layout unmarked_static = armhf_program();
    unmarked_static.flags = eabi5_unmarked;
    unmarked_static.interpreter.clear();
    elf_layout old_eabi = armhf_program();
    old_eabi.flags = eabi4;
    old_eabi.interpreter = "/lib/ld-linux.so.3";
    elf_layout pie = armhf_program();
    // e_type 3 is ET_DYN; the PIE case expects the same summary and judgements as the plain armhf
    // executable.
    pie.file_type = 3;
    elf_layout object = armhf_program();
    // e_type 1 is ET_REL, a relocatable object, which is refused however it is built.
    object.file_type = 1;
    object.interpreter.clear();
    elf_layout big_endian = armhf_program();
    big_endian.big_endian = true;
    elf_layout wide_arm = armhf_program();
    wide_arm.class_bits = 64;

    // Only the float ABI splits the verdict: an armhf program is refused only for an armel camera
    // and an armel one only for an armhf camera. Unmarked or EABI4 ARM runs on either, and
    // big-endian ARM, 64-bit and foreign machines are refused on every ABI.
    check_cases({
        {"armhf",
         elf_image(armhf_program()),
         program_kind::elf,
         "ELF 32-bit little-endian ARM, EABI5, hard-float (armhf), interpreter /lib/ld-linux-armhf.so.3",
         {"", "", "a hard-float (armhf) program, the camera is armel"}},
        {"armel",
         elf_image(armel),
         program_kind::elf,
         "ELF 32-bit little-endian ARM, EABI5, soft-float (armel), interpreter /lib/ld-linux.so.3",
         {"", "a soft-float (armel) program, the camera is armhf", ""}},
        {"float ABI not marked, static", elf_image(unmarked_static), program_kind::elf,
         "ELF 32-bit little-endian ARM, EABI5, float ABI not marked, no interpreter (static)", runs_anywhere},
        {"EABI4", elf_image(old_eabi), program_kind::elf,
         "ELF 32-bit little-endian ARM, EABI4, interpreter /lib/ld-linux.so.3", runs_anywhere},
        {"armhf PIE",
         elf_image(pie),
         program_kind::elf,
         "ELF 32-bit little-endian ARM, EABI5, hard-float (armhf), interpreter /lib/ld-linux-armhf.so.3",
         {"", "", "a hard-float (armhf) program, the camera is armel"}},
        {"relocatable object", elf_image(object), program_kind::elf,
         "ELF 32-bit little-endian ARM, EABI5, hard-float (armhf), relocatable object, no interpreter "
         "(static)",
         refused_everywhere("an ELF relocatable object, not a program")},
        {"big-endian ARM", elf_image(big_endian), program_kind::elf,
         "ELF 32-bit big-endian ARM, EABI5, hard-float (armhf), interpreter /lib/ld-linux-armhf.so.3",
         refused_everywhere("big-endian")},
        {"64-bit class with the ARM machine", elf_image(wide_arm), program_kind::elf,
         "ELF 64-bit little-endian ARM, interpreter /lib/ld-linux-armhf.so.3",
         refused_everywhere("a 64-bit program")},
        {"x86-64", elf_image(with_machine(machine_x86_64, 64, "/lib64/ld-linux-x86-64.so.2")),
         program_kind::elf, "ELF 64-bit little-endian x86-64, interpreter /lib64/ld-linux-x86-64.so.2",
         refused_everywhere("an x86-64 program")},
        {"AArch64", elf_image(with_machine(machine_aarch64, 64, "/lib/ld-linux-aarch64.so.1")),
         program_kind::elf, "ELF 64-bit little-endian AArch64, interpreter /lib/ld-linux-aarch64.so.1",
         refused_everywhere("an AArch64 program")},
        {"x86", elf_image(with_machine(machine_x86, 32, "/lib/ld-linux.so.2")), program_kind::elf,
         "ELF 32-bit little-endian x86, interpreter /lib/ld-linux.so.2",
         refused_everywhere("an x86 program")},
        {"MIPS", elf_image(with_machine(machine_mips, 32, "")), program_kind::elf,
         "ELF 32-bit little-endian MIPS, no interpreter (static)", refused_everywhere("a MIPS program")},
        {"unknown machine", elf_image(with_machine(999, 32, "")), program_kind::elf,
         "ELF 32-bit little-endian machine 999, no interpreter (static)",
         refused_everywhere("a program for machine 999")},
    });
}

TEST(program_kind, malformed_elf_is_binary_data)
{
    elf_layout header_cut = armhf_program();
    // 40 bytes is shorter than the 52-byte 32-bit file header, and 60 is shorter than the 64-byte
    // 64-bit one.
    header_cut.keep_bytes = 40;
    elf_layout wide_header_cut = with_machine(machine_x86_64, 64, "");
    wide_header_cut.keep_bytes = 60;
    elf_layout table_cut = armhf_program();
    // This keeps the 52-byte header, the whole 32-byte PT_LOAD entry and only 8 bytes of the
    // PT_INTERP entry.
    table_cut.keep_bytes = 52 + 40;
    elf_layout path_cut = armhf_program();
    // Both entries survive, but only the first 5 bytes of the 25-byte path and its NUL are left.
    path_cut.keep_bytes = 52 + 2 * 32 + 5;
    elf_layout path_past_end = armhf_program();
    path_past_end.interpreter_offset = 0x1000;
    elf_layout path_offset_wraps = with_machine(machine_x86_64, 64, "/lib64/ld-linux-x86-64.so.2");
    // Adding the path's size to this offset wraps past 2^64, so a bounds check that only compares
    // offset + size with the file size would pass.
    path_offset_wraps.interpreter_offset = 0xFFFFFFFFFFFFFFF0;
    elf_layout table_past_end = armhf_program();
    // e_phoff is put far past the image, while the entries are still written at their usual place.
    table_past_end.table_offset = 0xFFFFFFF0;
    elf_layout unterminated_path = armhf_program();
    unterminated_path.interpreter_terminated = false;
    bytes bad_class = elf_image(armhf_program());
    // EI_CLASS 3 is neither 32-bit nor 64-bit.
    bad_class[4] = 3;
    bytes bad_byte_order = elf_image(armhf_program());
    // EI_DATA 0 is neither little-endian nor big-endian.
    bad_byte_order[5] = 0;
    bytes short_entries = elf_image(armhf_program());
    short_entries[42] = 16; // e_phentsize smaller than a program header

    const std::vector<std::pair<const char *, bytes>> cases = {
        {"magic alone", bytes{0x7F, 'E', 'L', 'F'}},
        {"file header cut", elf_image(header_cut)},
        {"64-bit file header cut", elf_image(wide_header_cut)},
        {"program headers cut", elf_image(table_cut)},
        {"interpreter path cut", elf_image(path_cut)},
        {"PT_INTERP past the end", elf_image(path_past_end)},
        {"PT_INTERP offset near 2^64", elf_image(path_offset_wraps)},
        {"program headers past the end", elf_image(table_past_end)},
        {"interpreter path without its NUL", elf_image(unterminated_path)},
        {"unknown class", bad_class},
        {"unknown byte order", bad_byte_order},
        {"program header entries too small", short_entries},
    };
    for (const auto &[name, content] : cases) {
        SCOPED_TRACE(name);
        const program_description description = describe(content);
        EXPECT_EQ(description.kind, program_kind::binary_data);
        EXPECT_EQ(program_summary(description), "binary data");
        // A malformed file must not leave any part of an interpreter path in its description.
        EXPECT_TRUE(description.interpreter.empty());
        expect_judgement(description, refused_as_binary_data);
    }
}

// Real programs: this machine's own and, where installed, the ARM cross toolchains' C libraries
// (glibc's libc.so.6 is a program too, with an interpreter).
struct real_binary {
    // The name labels the case in test listings, and the host_true check below also keys on it.
    const char *name;
    const char *path;
    const char *summary;
    judged judgement;
};

// Names the file in test listings instead of the row's bytes.
void PrintTo(const real_binary &binary, std::ostream *out)
{
    *out << binary.path;
}

// The cases are real files read from disk.
class real_binaries : public testing::TestWithParam<real_binary>
{
};

TEST_P(real_binaries, described_and_judged)
{
    const real_binary &binary = GetParam();
#if !defined(__x86_64__)
    // /bin/true is expected to be an x86-64 program, which holds only when the test runs on such a
    // machine.
    if (std::string_view(binary.name) == "host_true")
        GTEST_SKIP() << "the expectations are for an x86-64 machine";
#endif
    std::ifstream file(binary.path, std::ios::binary);
    // A toolchain that is not installed skips its case instead of failing.
    if (!file)
        GTEST_SKIP() << binary.path << " is not installed here";
    // The whole file is read, so the description is built from its real size and not just a
    // header.
    const bytes content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(content.empty());
    const program_description description = describe(content);
    EXPECT_EQ(description.kind, program_kind::elf);
    EXPECT_EQ(program_summary(description), binary.summary);
    expect_judgement(description, binary.judgement);
}

// Both libc.so.6 files carry a PT_INTERP, so their summaries name an interpreter like an
// executable's.
INSTANTIATE_TEST_SUITE_P(
    program_kind, real_binaries,
    testing::Values(
        real_binary{"host_true", "/bin/true",
                    "ELF 64-bit little-endian x86-64, interpreter /lib64/ld-linux-x86-64.so.2",
                    refused_everywhere("an x86-64 program")},
        real_binary{
            "armhf_libc",
            "/usr/arm-linux-gnueabihf/lib/libc.so.6",
            "ELF 32-bit little-endian ARM, EABI5, hard-float (armhf), interpreter /lib/ld-linux-armhf.so.3",
            {"", "", "a hard-float (armhf) program, the camera is armel"}},
        real_binary{"armel_libc",
                    "/usr/arm-linux-gnueabi/lib/libc.so.6",
                    "ELF 32-bit little-endian ARM, EABI5, soft-float (armel), interpreter /lib/ld-linux.so.3",
                    {"", "a soft-float (armel) program, the camera is armhf", ""}}),
    [](const testing::TestParamInfo<real_binary> &info) { return std::string(info.param.name); });

} // namespace
