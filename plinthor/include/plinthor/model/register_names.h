// The register-name tables of the extended reserved data: per block kind, the ordered field names
// of a processor family. In a BLF a register setting names its field; in the TIM it is a pair of
// words whose first word is the field id, the position of that name in the block's table.
//
// Which names exist depends on the processor; the table-set builders fill the tables of a
// CExtendedReservedData for one family (placeholder, Trobin2, Trobin3, Vrossk), and the common
// builder the SDRAM and memory-control tables that every processor shares.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// An ordered list of owned names; a name's position is its field id. Names need not be distinct.
using RegisterNameTable = std::vector<std::wstring*>;

// The eleven tables, in the order the object holds them.
enum RegisterTableIndex : size_t {
  kClockEnableNames,      // Clock_Enable
  kDdrCustomNames,        // DDR_Custom of every processor that is not a Zelk92x one
  kZelk92xDdrCustomNames, // DDR_Custom of a Zelk92x processor
  kFrequencyNames,        // Frequency
  kSdramSpecNames,        // DDR_Geometry and DDR_Timing
  kVoltagesNames,         // Voltages
  kMemoryControlNames,    // Configure_Memory_Control
  kTrustZoneNames,        // Trust_Zone
  kTrustZoneRegidNames,   // Trust_Zone_Regid
  kOpDivNames,            // OpDiv
  kOpModeNames,           // OpMode
  kRegisterTableCount
};

class CExtendedReservedData;

// Each builder first empties the tables it owns, then fills its own ones; no other table changes.
// SDRAM timing and geometry (81 names) and memory control (3).
void BuildCommonRegisterNames(CExtendedReservedData& erd);
// Every position "STRINGIZE(field_enum)": clock 2, frequency 1, DDR custom 49, OpDiv 14, OpMode 17.
void BuildPlaceholderRegisterNames(CExtendedReservedData& erd);
// Clock 2, frequency 1, DDR custom 69, trust zone 10, trust-zone regid 4.
void BuildTrobin2RegisterNames(CExtendedReservedData& erd);
// As Trobin2, with the Trobin3 trust-zone regid names.
void BuildTrobin3RegisterNames(CExtendedReservedData& erd);
// Clock 2, frequency 1, Zelk92x DDR custom 49.
void BuildVrosskRegisterNames(CExtendedReservedData& erd);

// Deletes every name of the table.
void ClearNameTable(RegisterNameTable& table);
