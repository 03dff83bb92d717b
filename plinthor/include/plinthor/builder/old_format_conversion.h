// Conversion of a BLF of the older chip family (processor Zelk92x) into the current layout.
//
// The older layout spells sections and keys with blanks ("TIM Configuration", "1 Image Path"),
// keeps the flash geometry in a flash configuration file beside the host program, lists the
// reserved data as raw 32-bit words and writes extended reserved data as "name: value" lines.
// The conversion writes an equivalent BLF of version V2.0.0 to the builder's converted-BLF path,
// which the builder then parses in place of the old file.
#pragma once

#include <ostream>
#include <string>

class CPackageBuilder;

// The whole conversion into builder.ConvertedBlfPath. False, with a log line, when the output
// cannot be written, the flash family is unknown, a count is beyond what a BLF may hold, or the
// reserved data is refused (what was converted so far stays in the file). Throws
// CPlinthorexception "file %s is not exist" when the flash configuration file is missing.
// Keeps the old file's flash configuration, flasher, MEP and IMEI paths in the builder and its
// TIM header texts and reserved packages in the builder's text descriptor.
bool ConvertOldBlf2New(CPackageBuilder& builder, const std::wstring& oldBlfPath);

// The raw words of the old "[Reserved Data]" block ('OPTH', count, packages, 'Term') into the
// text descriptor's packages, one "item" pair per data word. False when the file cannot be read
// or the block has its header but no terminator; sizes and counts that do not add up are
// reported and accepted.
bool ParseZelk92x_ReservedData(const std::wstring& oldBlfPath, CPackageBuilder& builder);

// The old "Extended Reserved Data" section in the current form: each known block under its new
// name, its "name: value" lines as "name = value" (the last ':' divides them). False when the
// file cannot be read.
bool ConvertOldExtendedReservedData(const std::wstring& oldBlfPath, std::wostream& out);
