/*
 * Constant tables that tie names to tags, platforms, processors, memory vendors and package
 * sections, with two lookups over them. Platforms are found by position and vendors by a search on
 * their id, and both lookups return nullptr when nothing matches.
 */
#include "plinthor/model/name_tables.h"

// The values are kept as hex text and mix upper and lower case digits, so comparing them as
// strings has to ignore case.
const ExtendedTagEntry ExtendedTagTable[kExtendedTagCount] = {
    {L"Clock_Enable", L"0x434c4b45"},
    {L"DDR_Geometry", L"0x44445247"},
    {L"DDR_Timing", L"0x44445254"},
    {L"DDR_Custom", L"0x44445243"},
    {L"Frequency", L"0x46524551"},
    {L"Voltages", L"0x564f4c54"},
    {L"Configure_Memory_Control", L"0x434d4343"},
    {L"Trust_Zone", L"0x545A4944"},
    {L"Trust_Zone_Regid", L"0x545A4F4E"},
    {L"OpDiv", L"0x4F504456"},
    {L"OpMode", L"0x4D4F4445"},
};

// The index is the platform type, so 2 gives Trobin2. Inserting or reordering entries would rename
// the platforms after that point.
const wchar_t* const PlatformNameTable[kPlatformNameCount] = {
    L"Zelk920_Old", L"Zelk92x", L"Trobin2", L"Pellow",  L"Pashet",
    L"Trobyn3",     L"Rubeck",  L"Pashet_OTA", L"Ostvan", L"Tamsin",
    L"Ilvar",       L"Tamsin_LTE", L"Rubeck2", L"Tamsin2", L"Ilvar_A0",
    L"Rubeck3",     L"Qwo1",    L"Tamsin3", L"Tamsin4", L"Qwo2",
};

// Entries carry no id of their own; only their position tells them apart, so the order has to be
// kept.
const wchar_t* const ProcessorNameTable[kProcessorNameCount] = {
    L"Zelk168",  L"Zelk30x",    L"Zelk31x",  L"Zelk32x",   L"Zelk688",
    L"Zelk91x",  L"Zelk92x",    L"Zelk93x",  L"Zelk94x",   L"Zelk95x",
    L"Selvane168", L"Zelk2128", L"Lusk1",    L"Grellan_PV_Lusk2", L"Mirrow",
    L"Zelk988",  L"Zelk1088",   L"Zelk1202", L"Zelk1802",  L"Zelk1928",
    L"Zelk1920", L"Zelk1822",   L"Selvane620", L"Mirrow_LTE", L"Selvane622",
    L"Pellow",   L"Zelk1826",   L"Zelk1908", L"Zelk1936",  L"Zelk1956",
    L"Zelk1918",
};

// Ids jump from 30 to 248, so they can't serve as an index. Some names occur twice in different
// case, such as MICRON for 16 and Micron for 255, so the id is the reliable key.
const DdrVendorEntry DdrVendorTable[kDdrVendorCount] = {
    {1, L"SAMSUNG"},   {2, L"QIMONDA"},  {3, L"ELPIDA"},   {4, L"ETRON"},
    {5, L"NANYA"},     {6, L"HYNIX"},    {7, L"MOSEL"},    {8, L"WINBOND"},
    {9, L"ESMT"},      {10, L"RESERVED"}, {11, L"SPANSION"}, {12, L"SST"},
    {13, L"ZMOS"},     {14, L"INTEL"},   {15, L"NUMONYX"}, {16, L"MICRON"},
    {17, L"TOSHIBA"},  {18, L"FIDELIX"}, {19, L"ReservedVendor1"}, {20, L"ReservedVendor2"},
    {21, L"ReservedVendor3"}, {22, L"ReservedVendor4"}, {23, L"ReservedVendor5"},
    {24, L"ReservedVendor6"}, {25, L"ReservedVendor7"}, {26, L"ReservedVendor8"},
    {27, L"ReservedVendor9"}, {28, L"JSC"}, {29, L"ReservedVendor11"}, {30, L"ReservedVendor12"},
    {248, L"Fidelix"}, {253, L"ESMT2"},  {254, L"Numonyx"}, {255, L"Micron"},
};

// The closing tag is stored because it can't be derived from the opening one: compare End_Gpio,
// End GpioSet and END_Vendor_DDR_Initialization.
const PackageTagEntry PackageTagTable[kPackageTagCount] = {
    {L"AutoBind", L"End_AutoBind"},
    {L"BBMT", L"End_BBMT"},
    {L"Consumer_ID", L"End_Consumer_ID"},
    {L"Core_Reset", L"End_Core_Reset"},
    {L"TRANSFER_AP_INFO", L"End_TRANSFER_AP_INFO"},
    {L"CustTransferAPInfoSet", L"End CustTransferAPInfoSet"},
    {L"DDR_Initialization", L"End_DDR_Initialization"},
    {L"Escape_Sequence", L"End_Escape_Sequence"},
    {L"Escape_SequenceV2", L"End_Escape_SequenceV2"},
    {L"Gpio", L"End_Gpio"},
    {L"GpioSet", L"End GpioSet"},
    {L"GPP", L"End_GPP"},
    {L"Image_Map_Info", L"End_Image_Map_Info"},
    {L"Image_Maps", L"End_Image_Maps"},
    {L"Resume", L"End_Resume"},
    {L"Resume_DDR", L"End_Resume_DDR"},
    {L"Xfer", L"End_Xfer"},
    {L"TBR_Xfer_Set", L"End TBR Xfer Set"},
    {L"TZ_Initialization", L"End_TZ_Initialization"},
    {L"Uart", L"End_Uart"},
    {L"Usb", L"End_Usb"},
    {L"Usb_Vendor_Request", L"End_Usb_Vendor_Request"},
    {L"Vendor_DDR_Initialization", L"END_Vendor_DDR_Initialization"},
};

const wchar_t* PlatformName(uint32_t platformType) {
  return platformType < kPlatformNameCount ? PlatformNameTable[platformType] : nullptr;
}

// The result points into the static table, so it stays valid and must not be freed. An unlisted id
// such as 100 gives nullptr.
const DdrVendorEntry* FindDdrVendor(uint32_t vendorId) {
  for (const DdrVendorEntry& e : DdrVendorTable)
    if (e.VendorId == vendorId) return &e;
  return nullptr;
}
