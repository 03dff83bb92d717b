// The binary layout of a TIM (trusted image module) header file, as the image builder writes it
// from a CTimDescriptor. Every word is unsigned 32-bit little-endian. In order:
//
//   TimHeader                56 bytes
//   image entries            NumImages x 60, 64, 96 or 108 bytes (by version)
//   key entries              NumKeys x 560, 564 or 596 bytes (trusted TIMs only)
//   reserved area            SizeOfReserved bytes ('OPTH' ... 'Term'; absent when 0)
//   digital-signature block  812 bytes (trusted TIMs only)
//
// The total is CTimDescriptor::GetTimSize. What differs between versions is in one table,
// TimVersionTable. The functions here lay out what the descriptor holds; measuring files,
// digests and signing are the image builder's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plinthor/model/key_records.h"

class CTimDescriptor;
class CImageDescription;
class CKey;
class CDigitalSignature;

struct TimHeader {
  uint32_t Version;                         // 0x00030201 is version 3.2.1
  uint32_t Identifier;                      // 0x54494D48 'TIMH'
  uint32_t Trusted;                         // 1 when signed
  uint32_t IssueDate;
  uint32_t OEMUniqueID;
  uint32_t WtmSaveStateFlashSignature;
  uint32_t WtmSaveStateFlashEntryAddress;
  uint32_t WtmSaveStateBackUpEntryAddress;
  uint32_t Reserved[2];                     // 0xFFFFFFFF
  uint32_t BootFlashSignature;
  uint32_t NumImages;
  uint32_t NumKeys;                         // 0 when not signed
  uint32_t SizeOfReserved;                  // 0 when there is no reserved area
};
static_assert(sizeof(TimHeader) == 56);

inline constexpr uint32_t kTimIdentifier = 0x54494D48;  // TIMH

// What a range of header versions fixes. Rows that are not Written are still sized, because
// GetTimSize counts every version.
struct TimVersionLayout {
  uint32_t First, Last;        // header versions, inclusive, compared unsigned
  bool Written;                // the image builder writes TIMs of these versions
  uint32_t ImageEntrySize;     // 60, 64, 96 or 108
  uint32_t HashBytes;          // digest bytes of an image entry at offset 28: 32 or 64
  uint32_t PartitionOffset;    // offset of the partition word in an image entry; 0: none
  uint32_t KeyEntrySize;       // 560, 564 or 596 (KeyEntryForTimVersion)
  bool RsaKeySizeInBytes;      // the signature block gives an RSA key's size in bytes
};
inline constexpr TimVersionLayout TimVersionTable[] = {
    {0x00000000, 0x00030100, false, 60, 32, 0, 560, true},
    {0x00030101, 0x000301FF, true, 60, 32, 0, 560, true},
    {0x00030200, 0x000302FF, true, 64, 32, 60, 560, true},
    {0x00030300, 0x000303FF, true, 64, 32, 60, 564, false},
    {0x00030400, 0x00030400, true, 96, 64, 92, 596, false},
    {0x00030401, 0x000304FF, false, 108, 64, 92, 596, false},
    {0x00030500, 0xFFFFFFFF, true, 108, 64, 92, 596, false},
};
// The row of a version; every version has one.
const TimVersionLayout& FindTimVersionLayout(uint32_t version);

inline constexpr uint32_t kTimHeaderSize = 56;
inline constexpr uint32_t kSignatureBlockSize = 812;
// The signature words at the end of the block, which the signed length leaves out.
inline constexpr uint32_t kRsaSignatureBytes = 256;
inline constexpr uint32_t kEcdsaSignatureBytes = 632;

// Digest bytes of a hash name, upper-cased and compared exactly: SHA-160 20, SHA-256 32,
// SHA-512 64, anything else 0.
uint32_t HashNameToBytes(std::wstring name);
// The image type code of a type text (exact comparison): WM 1 ... RAW_LZMA 12, anything else 0.
uint32_t ImageTypeCode(const std::wstring& type);

// The entry of one image; with platform type 15 the partition word carries the image type code
// in bits 4 and up.
std::vector<uint8_t> TimImageEntry(const CImageDescription& image, const TimVersionLayout& layout,
                                   uint32_t platformType);
// The reserved area: the descriptor's own packages, then those its extended reserved data makes.
std::vector<uint8_t> TimReservedArea(CTimDescriptor& descriptor, bool imageMapsInBlocks);
// The whole 812-byte block: the record's head (algorithm, hash length, key size, reserved words),
// the public components of the record (RSA exponent and modulus, or ECDSA X and Y) and the
// signature words of the digital signature (RSA at 556, ECDSA R at 180 and S at 248); every other
// byte zero. The record's other words (a private key among them) are never copied. ECDSA or RSA
// is decided by the class of the signature's key. Algorithm 1 ("PKCS1_v1_5_Fenwold") keeps the
// exponent, the modulus and the signature most significant word first; the record and the
// signature hold them least significant word first, as for every other algorithm.
std::vector<uint8_t> TimSignatureBlock(const DigitalSignatureRecord& record, CDigitalSignature& signature,
                                       uint32_t version);

// Where the parts of a descriptor's TIM begin.
struct TimOffsets {
  uint32_t ImageEntries;
  uint32_t KeyEntries;
  uint32_t ReservedArea;
  uint32_t SignatureBlock;
  uint32_t SignedLength;  // what the signature covers: everything before the signature words
  uint32_t Total;         // GetTimSize
};
TimOffsets GetTimOffsets(CTimDescriptor& descriptor);

struct TimWriteOptions {
  uint32_t PlatformType = 255;
  bool ImageMapsInBlocks = false;  // the 64-bit-address flag of the build
  // Whether keys and the signature block are written; unset: the descriptor's Trusted. The image
  // builder gives its own trusted flag.
  std::optional<bool> Trusted;
  // Called with each key's record before it is laid out (the image builder fills KeyHash there);
  // false fails the write.
  std::function<bool(size_t index, CKey& key, KeyRecord& record)> PrepareKeyRecord;
};

// The whole TIM file of the descriptor: the header as it stands, an entry per image, and, when the
// descriptor (or options.Trusted) is trusted, a key entry per key and the signature block. False, with a message, for a
// version that is not written, for NumImages (or, when trusted, NumKeys) other than the list's
// count, and for a reserved area whose size is not SizeOfReserved. On success out.size() equals
// GetTimSize.
bool WriteTimImage(CTimDescriptor& descriptor, const TimWriteOptions& options, std::vector<uint8_t>& out,
                   std::wstring& error);
