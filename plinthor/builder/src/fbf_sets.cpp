#include "plinthor/builder/fbf_sets.h"

#include <cstring>
#include <iterator>
#include <vector>

#include "platform/utf.h"
#include "platform/winformat.h"
#include "plinthor/util/byte_order.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/util/plinthor_exception.h"

namespace {

// The FBF master header and the device header that follows it (the FBF file model's layout).
constexpr size_t kMasterHeaderSize = 76;
constexpr size_t kDeviceHeaderSize = 1804;

using plinthor::Le32;

// The file-name part of an image name (the names are the paths of the making machine).
std::wstring FileNamePart(const std::wstring& name) {
  size_t cut = name.find_last_of(L"\\/");
  return cut == std::wstring::npos ? name : name.substr(cut + 1);
}

bool Contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

}  // namespace

int PrepareFbfSets(PackageReader& reader, InstanceParams& record, std::list<std::wstring> names) {
  reader.ClearError();
  // 1. The DKB files.
  std::wstring dkbTim, dkbImage;
  for (auto it = names.begin(); it != names.end();) {
    std::wstring file = FileNamePart(*it);
    if (Contains(file, L"DKB") && Contains(file, L"tim")) {
      dkbTim = *it;
      it = names.erase(it);
    } else if (Contains(file, L"Dkb.bin")) {
      dkbImage = *it;
      it = names.erase(it);
    } else {
      ++it;
    }
  }
  // 2. The remaining names in directory order.
  names.sort(Utf16NameLess());
  if (names.size() < 2) {
    reader.Refuse(L"The package holds no FBF set (a header and an FBF file).");
    return 0;
  }
  struct Pair {
    std::wstring first, second, vendor, flash;
  };
  std::vector<Pair> pairs;
  std::wstring firstFile = FileNamePart(names.front());
  if (!Contains(firstFile, L"0x")) {
    // 3. One set without identifiers.
    auto it = names.begin();
    Pair p{*it, *std::next(it), L"Reserve", L"Reserve"};
    pairs.push_back(p);
  } else {
    // 4. Sets named by their DDR vendor and flash identifiers, two names each.
    while (!names.empty()) {
      std::wstring first = names.front();
      std::wstring file = FileNamePart(first);
      size_t p = file.find(L"0x");
      if (p == std::wstring::npos || p + 12 > file.size()) {
        reader.Refuse(platform::FormatW(L"Package image %s has no DDR vendor and flash identifiers.", first.c_str()));
        return 0;
      }
      if (names.size() < 2) {
        reader.Refuse(platform::FormatW(L"Package image %s has no partner in its FBF set.", first.c_str()));
        return 0;
      }
      std::wstring second = *std::next(names.begin());
      std::wstring ids = file.substr(p, 12);
      if (FileNamePart(second).find(ids) == std::wstring::npos) {
        reader.Refuse(platform::FormatW(L"Package image %s has no partner in its FBF set.", first.c_str()));
        return 0;
      }
      pairs.push_back({first, second, file.substr(p, 6), file.substr(p + 6, 6)});
      names.pop_front();
      names.pop_front();
    }
  }
  // 5. Header file first, then the FBF file.
  std::list<FbfSetInfo*> sets;
  for (const Pair& p : pairs) {
    bool firstIsHeader = Contains(FileNamePart(p.first), L"header");
    const std::wstring& header = firstIsHeader ? p.first : p.second;
    const std::wstring& fbf = firstIsHeader ? p.second : p.first;
    auto* set = new FbfSetInfo;
    AssignParamString(&set->DDRVendorID, platform::WideToUtf16(p.vendor));
    AssignParamString(&set->FlashInfo, platform::WideToUtf16(p.flash));
    set->AddImageFile(platform::WideToUtf16(header));
    set->AddImageFile(platform::WideToUtf16(fbf));
    set->SetOption1 = 1;
    set->SetOption2 = 1;
    sets.push_back(set);
    PrintStdout(L"FBF head:%s FBF:%s\n", header.c_str(), fbf.c_str());
  }
  // 7. The settings of the first FBF file's first device header, checked before anything is
  // handed over.
  std::wstring fbf = FileNamePart(pairs.front().first).find(L"header") != std::wstring::npos
                         ? pairs.front().second
                         : pairs.front().first;
  auto fail = [&](const std::wstring& why) {
    for (FbfSetInfo* set : sets) delete set;
    reader.Refuse(why);
    reader.Close();
    return 0;
  };
  if (!reader.Reopen()) return fail(platform::FormatW(L"Open package image file %s failed.", reader.GetPath().c_str()));
  uint64_t length = reader.GetImageSize(fbf);
  SegmentTable table;
  reader.GetSegmentTable(fbf, table);
  // A plain image reads as 1 for the whole count, a segmented one as the byte count.
  auto whole = [&](size_t n) { return table.IsSegmented() ? int(n) : 1; };
  uint8_t master[kMasterHeaderSize];
  if (length < 4 + kMasterHeaderSize || !reader.Seek(fbf, 4) || reader.Read(fbf, master, sizeof master) != whole(sizeof master))
    return fail(platform::FormatW(L"FBF image %s is too short for its master header.", fbf.c_str()));
  uint32_t deviceOffset = Le32(master + 60);
  std::vector<uint8_t> device(kDeviceHeaderSize);
  if (uint64_t(4) + deviceOffset + kDeviceHeaderSize > length || !reader.Seek(fbf, 4 + deviceOffset) ||
      reader.Read(fbf, device.data(), device.size()) != whole(kDeviceHeaderSize))
    return fail(platform::FormatW(L"FBF image %s has no device header at offset %u.", fbf.c_str(), deviceOffset));
  reader.Close();
  // 6. The DKB names, and the sets into the record.
  FreeText(record.DkbTimFile);
  FreeText(record.DkbImageFile);
  record.DkbTimFile = AllocText(platform::WideToUtf16(dkbTim));
  record.DkbImageFile = AllocText(platform::WideToUtf16(dkbImage));
  if (!record.FbfSetList) record.FbfSetList = NewParamList();
  for (FbfSetInfo* set : sets) {
    if (!record.FbfSetList || !ParamListPushBack(record.FbfSetList, set)) delete set;
  }
  // 8. The settings.
  record.PlatFormType = device[229];
  if (Le32(&device[68]) != 0) record.Command |= kCommandEraseAll;
  if (Le32(&device[72]) != 0) record.Command |= kCommandResetBbt;
  if (Le32(&device[76]) != 0) record.FlashFamilyType = 0;
  record.BbcsEnable = device[230];
  record.CrcsEnable = device[231];
  return 1;
}
