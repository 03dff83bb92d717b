// The rules the FBF producers share: the FBF block size, how much of Max_FBF_Split_Size an FBF
// may fill, how FBF files are named, the order in which images are packed, and the gluing of the
// boot images that share the TIM's flash block onto the TIM file.
#pragma once

#include <cstdint>
#include <list>
#include <string>

class CImageDescription;

// The FBF block size ("the unit"): 4096 bytes, library-wide. Every image in an FBF starts on a
// unit and the FBF's header region is one unit. SetFbfUnitSize gives the value it replaces.
uint32_t FbfUnitSize();
uint32_t SetFbfUnitSize(uint32_t unit);

// The bytes one FBF may hold: Max_FBF_Split_Size less a reserve of the flash family (eMMC
// 0x1E00000, every other family 0x300000), the reserve taken only when the size is larger.
uint64_t FbfCapacity(uint32_t maxFbfSplitSize, uint32_t flashFamilyType);

// The name of one FBF file and the 4-character id written in front of it in the image store.
struct FbfFileName {
  std::wstring Path;
  std::wstring ImageId;
};
// `folder`: the output folder, or the host folder's "temp" folder; `prefix` goes before "FBF".
// The unnumbered name is "FBF_h.bin" with "DFBF"; numbered names are "FBF<n>_h.bin" with
// "<n>FBF", the numbers 10 to 35 written as the letters a to z. Throws CPlinthorexception for
// numbers that have no such name.
FbfFileName MakeFbfFileName(const std::wstring& folder, const std::wstring& prefix, int32_t number, bool unnumbered);
// The FBF's id name in a TIM: "FBF<n>" (n as in MakeFbfFileName).
std::wstring FbfTimIdName(int32_t number);

// A TIM entry for one FBF file, the same in the download's FBF NTIM and in the FBF TIM made for
// signing outside: the TIM image's flash properties, no load or flash address, no next image,
// and not hashed (no hash algorithm: only the TIM's own entry is hashed). The caller owns it.
CImageDescription* NewFbfTimEntry(const CImageDescription& tim, const std::wstring& idName, const std::wstring& path);

// An output folder for FBF files: made when missing; when it exists, only the FBF and FBF NTIM
// files an earlier production left there are deleted, the folder and the caller's other files
// stay. Throws CPlinthorexception when a file cannot be deleted or the folder cannot be made.
void PrepareFbfOutputFolder(const std::wstring& folder);

// The packing order: by Tim_Included (0 counts as 1.5, between TIM 1 and TIM 2), then by flash
// address (the BLF address when both are numbers, else the 512-byte block addresses with their
// low 9 bits cleared).
bool CompareImagesByTimIncluded(const CImageDescription* a, const CImageDescription* b);

// The order of the images glued onto the TIM: an image outside the TIM's partition is reported
// and never ordered before another; then by partition and by 64-bit BLF flash address.
bool CompareImagesByTimPartition(const CImageDescription* a, const CImageDescription* b, uint32_t timPartition);

// Appends the images at their flash offsets from `timAddress` to the TIM file (or the TIM's
// image-store entry), 0xFF between them. False (logged) for a null list, a TIM that cannot be
// opened or grown, an image that starts inside what the TIM file already holds, or an image
// file that cannot be read. The list is sorted with CompareImagesByTimPartition.
bool ConcatenateTIMWithImg(std::list<CImageDescription*>* images, const std::wstring& timPath, uint64_t timAddress,
                           uint32_t timPartition);
