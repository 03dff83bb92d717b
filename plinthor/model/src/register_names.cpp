/*
 * Fills the name tables of a CExtendedReservedData with register and field names for one platform
 * family. Each public builder first empties the tables it is responsible for and then copies names
 * in from the constant arrays, keeping their order. The tables own their strings, so filling and
 * clearing go through the helpers here. Tables that a builder doesn't list keep what an earlier
 * builder left in them, which matters when several are run on the same object.
 */
#include "plinthor/model/register_names.h"

#include <initializer_list>

#include "plinthor/model/extended_reserved_data.h"

namespace {

// Fill copies these in order, so the position here becomes the position in the table. Adding a
// name in the middle shifts the ones after it.
const wchar_t* const kSdramSpec[] = {  // 81
    L"SDRAM_S_tCK_Hz", L"SDRAM_S_rCK_Hz", L"SDRAM_S_CL", L"SDRAM_S_tCK",
    L"SDRAM_S_tDQSCK", L"SDRAM_S_tRPRE", L"SDRAM_S_tRPST", L"SDRAM_S_tLZ1",
    L"SDRAM_S_tLZDQS", L"SDRAM_S_tDQSS", L"SDRAM_S_tDQSH", L"SDRAM_S_tDQSL",
    L"SDRAM_S_tDSS", L"SDRAM_S_tDSH", L"SDRAM_S_tWPRES", L"SDRAM_S_tWPRE",
    L"SDRAM_S_tWPST", L"SDRAM_S_tWCDQSDX", L"SDRAM_S_tAC", L"SDRAM_S_tDQSQ",
    L"SDRAM_S_tQHS", L"SDRAM_S_tQH", L"SDRAM_S_tHZ", L"SDRAM_S_tLZ2",
    L"SDRAM_S_tLZDQ", L"SDRAM_S_tDVW", L"SDRAM_S_tDS", L"SDRAM_S_tDH",
    L"SDRAM_S_tDSb", L"SDRAM_S_tDHb", L"SDRAM_S_tDSa", L"SDRAM_S_tDHa",
    L"SDRAM_S_tDIPW", L"SDRAM_S_tIS", L"SDRAM_S_tIH", L"SDRAM_S_tISb",
    L"SDRAM_S_tIHb", L"SDRAM_S_tISa", L"SDRAM_S_tIHa", L"SDRAM_S_tIPW",
    L"SDRAM_S_tRC", L"SDRAM_S_tRCD", L"SDRAM_S_tRAS", L"SDRAM_S_tRP",
    L"SDRAM_S_tRPA", L"SDRAM_S_tRRD", L"SDRAM_S_tFAW", L"SDRAM_S_tRTP",
    L"SDRAM_S_tCCD", L"SDRAM_S_tWR", L"SDRAM_S_tDAL", L"SDRAM_S_tWTR",
    L"SDRAM_S_tMRD", L"SDRAM_S_tRFC", L"SDRAM_S_tREFI", L"SDRAM_S_tDELAY",
    L"SDRAM_S_tXSNR", L"SDRAM_S_tXSRD", L"SDRAM_S_tISXR", L"SDRAM_S_tXARD",
    L"SDRAM_S_tXARDS", L"SDRAM_S_tXP", L"SDRAM_S_tCKE", L"SDRAM_S_tANPD",
    L"SDRAM_S_tAXPD", L"SDRAM_S_tAOND", L"SDRAM_S_tAOFD", L"SDRAM_S_tAON",
    L"SDRAM_S_tAOF", L"SDRAM_S_tAONPD", L"SDRAM_S_tAOFPD", L"SDRAM_S_tMOD",
    L"SDRAM_S_tOIT", L"SDRAM_S_NUMBANKS", L"SDRAM_S_NUMROWS", L"SDRAM_S_NUMCOLUMNS",
    L"SDRAM_S_MEGABYTES", L"SDRAM_S_BURSTTYPE", L"SDRAM_S_BURSTLEN", L"SDRAM_S_SDRTYPE",
    L"SDRAM_S_DATAWIDTH",
};
// The order is not numeric and must not be sorted: SDRCFGREG0 and SDRCFGREG1 are at 0 and 1, but
// SDRCFGREG2 is at index 29.
const wchar_t* const kTrobin2DdrCustom[] = {  // 69
    L"Trobin2_SDRCFGREG0_ID", L"Trobin2_SDRCFGREG1_ID", L"Trobin2_SDRTMGREG1_ID", L"Trobin2_SDRTMGREG2_ID",
    L"Trobin2_SDRTMGREG3_ID", L"Trobin2_SDRTMGREG4_ID", L"Trobin2_SDRTMGREG5_ID", L"Trobin2_SDRCTLREG1_ID",
    L"Trobin2_SDRCTLREG2_ID", L"Trobin2_SDRCTLREG3_ID", L"Trobin2_SDRCTLREG4_ID", L"Trobin2_SDRCTLREG5_ID",
    L"Trobin2_SDRCTLREG6_ID", L"Trobin2_SDRCTLREG7_ID", L"Trobin2_MCBSLFSTCTRLREG1_ID", L"Trobin2_PHYCTLREG3_ID",
    L"Trobin2_PHYCTLREG7_ID", L"Trobin2_PHYCTLREG8_ID", L"Trobin2_PHYCTLREG9_ID", L"Trobin2_PHYCTLREG11_ID",
    L"Trobin2_PHYCTLREG13_ID", L"Trobin2_PHYCTLREG14_ID", L"Trobin2_DLLCTLREG1_ID", L"Trobin2_DLLCTLREG2_ID",
    L"Trobin2_DLLCTLREG3_ID", L"Trobin2_ADRMAPREG0_ID", L"Trobin2_ADRMAPREG1_ID", L"Trobin2_USRCMDREG0_ID",
    L"Trobin2_SDRADCREG_ID", L"Trobin2_SDRCFGREG2_ID", L"Trobin2_SDRCFGREG3_ID", L"Trobin2_SDRCFGREG4_ID",
    L"Trobin2_SDRCFGREG5_ID", L"Trobin2_SDRCFGREG6_ID", L"Trobin2_SDRCFGREG7_ID", L"Trobin2_SDRTMGREG6_ID",
    L"Trobin2_SDRCTLREG8_ID", L"Trobin2_SDRCTLREG11_ID", L"Trobin2_SDRCTLREG13_ID", L"Trobin2_SDRCTLREG14_ID",
    L"Trobin2_MCBCNTRLREG4_ID", L"Trobin2_MCBSLFSTSELREG_ID", L"Trobin2_MCBSLFSTCTRLREG0_ID", L"Trobin2_MCBSLFSTCTRLREG2_ID",
    L"Trobin2_MCBSLFSTCTRLREG3_ID", L"Trobin2_PHYCTLREG10_ID", L"Trobin2_PHYCTLREG12_ID", L"Trobin2_PHYCTLREG15_ID",
    L"Trobin2_DLLCTLREG4_ID", L"Trobin2_DLLCTLREG5_ID", L"Trobin2_ADRMAPREG2_ID", L"Trobin2_ADRMAPREG3_ID",
    L"Trobin2_USRCMDREG1_ID", L"Trobin2_CMWRPROTREG_ID", L"Trobin2_PHYCTLTEST_ID", L"Trobin2_DRAMSTATUS_ID",
    L"Trobin2_ERRORSTATUS_ID", L"Trobin2_SYS_ID", L"Trobin2_EXCLMONCTRL_ID", L"Trobin2_MODERDDATA_ID",
    L"Trobin2_TESTMODE0_ID", L"Trobin2_TESTMODE1_ID", L"Trobin2_REGTBLCTRL0_ID", L"Trobin2_REGTBLDATA0_ID",
    L"Trobin2_REGTBLDATA1_ID", L"Trobin2_ERROR_IDREG_ID", L"Trobin2_ERROR_ADDRREG_ID", L"Trobin2_OPDELAY_ID",
    L"Trobin2_OPREAD_ID",
};
// Has its own order, so an index can't be carried over from the Trobin2 list: SDRADCREG is at 1
// here and at 28 there.
const wchar_t* const kVrosskDdrCustom[] = {  // 49
    L"Vrossk_SDRREVREG_ID", L"Vrossk_SDRADCREG_ID", L"Vrossk_SDRCFGREG0_ID", L"Vrossk_SDRCFGREG1_ID",
    L"Vrossk_SDRCFGREG2_ID", L"Vrossk_SDRTMGREG1_ID", L"Vrossk_SDRTMGREG2_ID", L"Vrossk_SDRTMGREG3_ID",
    L"Vrossk_SDRTMGREG4_ID", L"Vrossk_SDRTMGREG5_ID", L"Vrossk_SDRCTLREG1_ID", L"Vrossk_SDRCTLREG2_ID",
    L"Vrossk_SDRCTLREG3_ID", L"Vrossk_SDRCTLREG4_ID", L"Vrossk_SDRCTLREG5_ID", L"Vrossk_SDRCTLREG14_ID",
    L"Vrossk_SDRPADREG_ID", L"Vrossk_ADRMAPREG0_ID", L"Vrossk_ADRMAPREG1_ID", L"Vrossk_ADRMAPREG2_ID",
    L"Vrossk_USRCMDREG0_ID", L"Vrossk_SDRSTAREG_ID", L"Vrossk_PHYCTLREG3_ID", L"Vrossk_PHYCTLREG7_ID",
    L"Vrossk_PHYCTLREG8_ID", L"Vrossk_PHYCTLREG9_ID", L"Vrossk_PHYCTLREG10_ID", L"Vrossk_PHYCTLREG13_ID",
    L"Vrossk_PHYCTLREG14_ID", L"Vrossk_DLLCTLREG1_ID", L"Vrossk_DLLCTLREG2_ID", L"Vrossk_DLLCTLREG3_ID",
    L"Vrossk_MCBCTLREG1_ID", L"Vrossk_MCBCTLREG2_ID", L"Vrossk_MCBCTLREG3_ID", L"Vrossk_MCBCTLREG4_ID",
    L"Vrossk_OPDELAY_ID", L"Vrossk_OPREAD_ID", L"Vrossk_SDRTMGREG6_ID", L"Vrossk_SDRCTLREG6_ID",
    L"Vrossk_SDRCTLREG7_ID", L"Vrossk_SDRCTLREG8_ID", L"Vrossk_SDRCTLREG11_ID", L"Vrossk_SDRCTLREG13_ID",
    L"Vrossk_USRCMDREG1_ID", L"Vrossk_PHYCTLREG11_ID", L"Vrossk_PHYCTLREG12_ID", L"Vrossk_MCBCTLREG5_ID",
    L"Vrossk_MCBSLFST_SEL_ID",
};
const wchar_t* const kMemoryControl[] = {L"CMCC_CONFIG_ENA_ID", L"CMCC_MEMTEST_ENA_ID", L"CMCC_CONSUMER_ID"};
// The clock, frequency and DDR names with the Trobin2 prefix are also used for Trobin3, because
// both go through BuildTrobinRegisterNames.
const wchar_t* const kTrobin2Clock[] = {L"Trobin2_CLOCK_ID_MCU", L"Trobin2_CLOCK_ID_I2C"};
const wchar_t* const kTrobin2Frequency[] = {L"Trobin2_FREQ_ID_MCU"};
const wchar_t* const kTrustZone[] = {
    L"TZLOCK_ID", L"TZCS0_RANGE0_ID", L"TZCS0_RANGE1_ID", L"TZCS0_RANGE2_ID", L"TZCS0_RANGE3_ID",
    L"TZCS0_PERMR0_ID", L"TZCS0_PERMR1_ID", L"TZCS0_PERMR2_ID", L"TZCS0_PERMR3_ID", L"TZCS0_PERMRU_ID",
};
// BuildTrobinRegisterNames takes an array of exactly four names, so adding or removing one here
// without changing its parameter will not compile.
const wchar_t* const kTrobin2TrustZoneRegid[] = {L"Trobin2_TZSELECT_ID", L"Trobin2_TZRANGE0_ID",
                                                 L"Trobin2_TZRANGE1_ID", L"Trobin2_TZPERMISSION_ID"};
const wchar_t* const kTrobin3TrustZoneRegid[] = {L"Trobin3_TZSELECT_ID", L"Trobin3_TZRANGE0_ID",
                                                 L"Trobin3_TZRANGE1_ID", L"Trobin3_TZPERMISSION_ID"};
const wchar_t* const kVrosskClock[] = {L"Vrossk_CLOCK_ID_MCU", L"Vrossk_CLOCK_ID_I2C"};
const wchar_t* const kVrosskFrequency[] = {L"Vrossk_FREQ_ID_MCU"};

// This is plain text inside a string literal, so the preprocessor doesn't expand it and the table
// slots filled from it all read the same.
const wchar_t kPlaceholder[] = L"STRINGIZE(field_enum)";

// Matters most for tables that are not filled afterwards, such as the voltage names, which would
// otherwise keep entries from an earlier build.
void Empty(CExtendedReservedData& erd, std::initializer_list<RegisterTableIndex> tables) {
  for (RegisterTableIndex t : tables) ClearNameTable(erd.GetNameTable(t));
}

// N is deduced from the array, so the table length follows the array without a separate count to
// maintain. Clearing first makes a repeated call replace the names instead of appending them.
template <size_t N>
void Fill(CExtendedReservedData& erd, RegisterTableIndex t, const wchar_t* const (&names)[N]) {
  RegisterNameTable& table = erd.GetNameTable(t);
  ClearNameTable(table);
  // The table gets a heap copy of its own for each name, because ClearNameTable deletes what the
  // table points to.
  for (const wchar_t* name : names) table.push_back(new std::wstring(name));
}

// Makes count separate strings with the same text. One shared string would be deleted count times
// by ClearNameTable.
void FillPlaceholder(CExtendedReservedData& erd, RegisterTableIndex t, size_t count) {
  RegisterNameTable& table = erd.GetNameTable(t);
  ClearNameTable(table);
  for (size_t i = 0; i < count; ++i) table.push_back(new std::wstring(kPlaceholder));
}

// The Trobin2 and Trobin3 sets differ only in the trust-zone regid names.
void BuildTrobinRegisterNames(CExtendedReservedData& erd, const wchar_t* const (&regid)[4]) {
  // The voltage names are emptied here and not refilled. The OpDiv and OpMode tables are left
  // alone, so placeholders from BuildPlaceholderRegisterNames survive this call.
  Empty(erd, {kClockEnableNames, kFrequencyNames, kDdrCustomNames, kVoltagesNames, kTrustZoneNames,
              kTrustZoneRegidNames});
  Fill(erd, kClockEnableNames, kTrobin2Clock);
  Fill(erd, kFrequencyNames, kTrobin2Frequency);
  Fill(erd, kDdrCustomNames, kTrobin2DdrCustom);
  Fill(erd, kTrustZoneNames, kTrustZone);
  Fill(erd, kTrustZoneRegidNames, regid);
}

}  // namespace

// Deletes the strings before dropping the pointers, so a table may only hold strings made with new
// and not shared with another table. Pointers taken from the table earlier are dangling after
// this.
void ClearNameTable(RegisterNameTable& table) {
  for (std::wstring* name : table) delete name;
  table.clear();
}

// The other builders don't touch these two tables, so this may run before or after them.
void BuildCommonRegisterNames(CExtendedReservedData& erd) {
  Empty(erd, {kSdramSpecNames, kMemoryControlNames});
  Fill(erd, kSdramSpecNames, kSdramSpec);
  Fill(erd, kMemoryControlNames, kMemoryControl);
}

// Here the number of entries carries the information, since the texts are identical. The counts 2,
// 1 and 49 equal the lengths of the Vrossk clock, frequency and DDR arrays. The voltage table ends
// up empty, and the trust-zone tables are not touched.
void BuildPlaceholderRegisterNames(CExtendedReservedData& erd) {
  Empty(erd, {kClockEnableNames, kFrequencyNames, kDdrCustomNames, kVoltagesNames, kOpDivNames, kOpModeNames});
  FillPlaceholder(erd, kClockEnableNames, 2);
  FillPlaceholder(erd, kFrequencyNames, 1);
  FillPlaceholder(erd, kDdrCustomNames, 49);
  FillPlaceholder(erd, kOpDivNames, 14);
  FillPlaceholder(erd, kOpModeNames, 17);
}

void BuildTrobin2RegisterNames(CExtendedReservedData& erd) { BuildTrobinRegisterNames(erd, kTrobin2TrustZoneRegid); }

void BuildTrobin3RegisterNames(CExtendedReservedData& erd) { BuildTrobinRegisterNames(erd, kTrobin3TrustZoneRegid); }

// The DDR names go to kZelk92xDdrCustomNames, not to the kDdrCustomNames table that the Trobin and
// placeholder builders fill. That table and the trust-zone ones therefore keep whatever they held
// before this call.
void BuildVrosskRegisterNames(CExtendedReservedData& erd) {
  Empty(erd, {kClockEnableNames, kFrequencyNames, kZelk92xDdrCustomNames, kVoltagesNames});
  Fill(erd, kClockEnableNames, kVrosskClock);
  Fill(erd, kFrequencyNames, kVrosskFrequency);
  Fill(erd, kZelk92xDdrCustomNames, kVrosskDdrCustom);
}
