// What a package's check or patch is, from its decrypted bytes, and whether the camera (32-bit
// little-endian ARM) could run it. The bytes come from a package and are not trusted: anything
// that does not hold together is binary data.
#pragma once

#include <cstddef>
#include <string>

enum class program_kind {
    script,     // starts with "#!"
    text,       // UTF-8 without NUL bytes: the camera's shell runs it
    elf,        // an ELF file whose headers hold together
    binary_data // anything else, such as a file encrypted twice
};

enum class arm_float_abi {
    not_applicable, // not ARM, or an ARM ABI older than EABI5 that has no float flags
    hard,           // EF_ARM_ABI_FLOAT_HARD: armhf
    soft,           // EF_ARM_ABI_FLOAT_SOFT: armel
    not_marked      // EABI5 without either flag
};

// Which ARM userland the camera has; any leaves the float ABI unchecked.
enum class camera_abi { any, armhf, armel };

struct program_description {
    program_kind kind = program_kind::binary_data;
    // Scripts: the word after "#!"; ELF: PT_INTERP's path (empty when there is none).
    std::string interpreter;
    // Scripts: the rest of the "#!" line, blanks trimmed (empty when there is none).
    std::string interpreter_argument;
    // Scripts: the "#!" line ends in a carriage return (a file saved with CRLF line ends): the
    // kernel looks for an interpreter whose name ends in it, and finds none.
    bool line_ends_in_carriage_return = false;
    // ELF only.
    int class_bits = 0; // 32 or 64
    bool big_endian = false;
    unsigned machine = 0;   // e_machine
    unsigned file_type = 0; // e_type: 2 an executable, 3 a shared object or PIE
    unsigned arm_eabi_version = 0;
    arm_float_abi float_abi = arm_float_abi::not_applicable;
};

// Describes the length bytes at bytes (may be null when length is 0). Never reads past them.
program_description describe_program(const unsigned char *bytes, std::size_t length);

// One line for people, such as "script (#!/bin/sh)" or "ELF 32-bit little-endian ARM, EABI5,
// hard-float (armhf), interpreter /lib/ld-linux-armhf.so.3". Bytes that are not printable ASCII
// appear as \xNN.
std::string program_summary(const program_description &description);

// Whether the camera could run it: 0, or -1 with a short reason in why. Scripts and text pass
// (their interpreter is the camera's business); an ELF program must be 32-bit little-endian ARM
// and, when abi names one, of that float ABI.
int judge_for_camera(const program_description &description, camera_abi abi, std::string &why);
