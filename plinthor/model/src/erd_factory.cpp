// Packages made by type code or block name, and copies made by type code. Every code 'd' to '~'
// is handled, so a descriptor copy keeps every package it holds.
#include "plinthor/model/erd_base.h"
#include "plinthor/model/erd_init.h"
#include "plinthor/model/erd_lists.h"
#include "plinthor/model/erd_records.h"
#include "plinthor/model/instructions.h"

namespace {

// A source whose class does not match its type code gives no copy rather than a wrong one.
template <class T>
CErdBase* Make(const CErdBase* source) {
  if (!source) return new T;
  const auto* typed = dynamic_cast<const T*>(source);
  return typed ? new T(*typed) : nullptr;
}

// A new package of the code's class: a copy of the source when there is one.
CErdBase* MakeByTypeCode(int typeCode, const CErdBase* source) {
  switch (typeCode) {
    case 'd': return Make<CAutoBind>(source);
    case 'e': return Make<CEscapeSeq>(source);
    case 'f': return Make<CGpioSet>(source);
    case 'g': return Make<CGpio>(source);
    case 'h': return Make<CResume>(source);
    case 'i': return Make<CResumeDdr>(source);
    case 'j': return Make<CTBRXferSet>(source);
    case 'k': return Make<CXfer>(source);
    case 'l': return Make<CUart>(source);
    case 'm': return Make<CUsb>(source);
    case 'n': return Make<CUsbVendorReq>(source);
    case 'o': return Make<CConsumerID>(source);
    case 'p': return Make<CGPPInitialization>(source);
    case 'q': return Make<CDDRInitialization>(source);
    case 'r': return Make<CVendorDDRInitialization>(source);
    case 's': return Make<CInstructions>(source);
    case 't': return Make<CDDROperations>(source);
    case 'u': return Make<CGPPOperations>(source);
    case 'v': return Make<CCoreReset>(source);
    case 'w': return Make<CTzInitialization>(source);
    case 'x': return Make<CTzOperations>(source);
    case 'y': return Make<CBbmt>(source);
    case 'z': return Make<CImageMaps>(source);
    case '{': return Make<CImageMapInfo>(source);
    case '|': return Make<CEscapeSeqV2>(source);
    case '}': return Make<CCustTransferAPInfoSet>(source);
    case '~': return Make<CCustTransferAPInfo>(source);
  }
  return nullptr;
}

struct NamedCode {
  const wchar_t* Name;
  int TypeCode;
};

const NamedCode kNames[] = {
    {L"AutoBind", 'd'},       {L"Escape_Sequence", 'e'},    {L"Escape_SequenceV2", '|'},
    {L"GpioSet", 'f'},        {L"Gpio", 'g'},               {L"Resume_DDR", 'i'},
    {L"TBR_Xfer_Set", 'j'},   {L"Xfer", 'k'},               {L"Uart", 'l'},
    {L"Usb", 'm'},            {L"Usb_Vendor_Request", 'n'}, {L"Consumer_ID", 'o'},
    {L"DDR_Initialization", 'q'}, {L"Instruction", 's'},    {L"DDR_Operations", 't'},
    {L"Core_Reset", 'v'},     {L"TZ_Initialization", 'w'},  {L"TZ_Operations", 'x'},
    {L"BBMT", 'y'},           {L"GPP", 'p'},                {L"Image_Maps", 'z'},
    {L"Image_Map_Info", '{'}, {L"Vendor_DDR_Initialization", 'r'},
};

}  // namespace

CErdBase* CErdBase::CreateByTypeCode(int typeCode) { return MakeByTypeCode(typeCode, nullptr); }

CErdBase* CErdBase::Clone() const { return MakeByTypeCode(TypeCode, this); }

CErdBase* CErdBase::CreateByName(const std::wstring& name) {
  for (const NamedCode& row : kNames)
    if (name == row.Name) return MakeByTypeCode(row.TypeCode, nullptr);
  return nullptr;
}
