// Test support for the BLF package road: a program folder with the download library's test
// double (libPlinthor.so) and the download driver stand-in (libOvxdlDownLoad.so) beside it, BLF
// packages made as .zip files, the image store and FBF files read back by the Python readers, and
// a window that keeps the driver's reports.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engines/package_status.h"
#include "platform/cstring.h"
#include "platform/message.h"

namespace packagetest {

struct Outcome {
  int exitCode = -1;
  std::string output;
};
// An outside program (argument vector), its exit code and output.
Outcome RunTool(const std::vector<std::string>& argv);
std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);
// Bytes with a pattern of their own per seed (the FBF tests' patterns).
std::string Pattern(size_t n, unsigned seed);

// One image of a package: its file name, bytes and flash address.
struct Image {
  std::string file;
  std::string bytes;
  uint32_t address = 0;
  std::string idName;
};
// The three images of most tests (TIMH, OBMI and a system image).
std::vector<Image> SampleImages();

struct BlfOptions {
  std::string processor = "Zelk1822";
  std::string version = "V2.2.0";
  // Erase settings as written in the BLF (rewritten by the engine).
  std::string eraseAll = "Erase_All_Flash = 1";
  std::string area1 = "1_Eraseonly_Area_Enable = 1";
  std::string area2 = "2_Eraseonly_Area_Enable = 0";
};
// A BLF that names the images by file name (they lie beside it), with two erase-only areas.
std::string PackageBlf(const std::vector<Image>& images, const BlfOptions& options = {});

// The erase-only areas of PackageBlf: flash addresses and sizes.
// (Laid out so that their 512-byte block numbers, which a V2.2.0 BLF's FBF gives for eMMC, do not
// overlap as byte offsets either.)
inline constexpr uint32_t kArea1Address = 0x8000000, kArea2Address = 0x6000000, kAreaSize = 0x20000;
// A V2.2.0 BLF's eMMC flash addresses are counted in blocks of 512 bytes in the FBF headers.
inline constexpr uint32_t kEmmcBlock = 512;

class ProgramFolder {
 public:
  // The folder becomes the program folder; the library double and the driver stand-in are put
  // beside the program unless told otherwise.
  explicit ProgramFolder(bool withPlinthor = true, bool withDriver = true);
  ~ProgramFolder();
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;

  const std::string& native() const { return native_; }
  CString windows() const;
  // The driver's scenario ([Scenario] keys).
  void SetScenario(const std::map<std::string, std::string>& keys) const;
  std::string Trace() const;
  // The simulated terminal's flash of FBF device `device`.
  std::string Flash(int device = 0) const;
  std::string FlashPath(int device = 0) const;
  // A package of `files` (entry name -> bytes) and `links` (entry name -> target); the package's
  // native path.
  std::string MakeZip(const std::string& name, const std::map<std::string, std::string>& files,
                      const std::map<std::string, std::string>& links = {}) const;
  // A BLF package: the BLF "pkg.blf" and the images.
  std::string MakeBlfPackage(const std::string& name, const std::vector<Image>& images, const BlfOptions& options = {}) const;
  // The FBF file the download library prepared, taken out of its image store by the store
  // reader; empty when there is none.
  std::string PreparedFbf() const;

 private:
  std::string native_;
};

// What the FBF reader finds in an FBF file: each image with data, by device and flash address,
// extracted into a file.
struct FbfImage {
  int device = 0;
  uint32_t address = 0;
  std::string path;
};
std::vector<FbfImage> ReadFbfImages(const std::string& fbfPath, const std::string& outFolder);

// The erase settings of an FBF's headers as the FBF reader reads them: EraseAll of device 0 and
// the flash addresses of its erase-only entries.
struct FbfErase {
  uint32_t eraseAll = 0xFFFFFFFF;
  std::vector<uint32_t> eraseOnlyAddresses;
};
FbfErase ReadFbfErase(const std::string& fbf, const std::string& workFolder);

// Checks with cmp that `flash` holds the file `image` at byte `address`.
bool FlashHolds(const std::string& flash, const std::string& image, uint32_t address);

// A window that keeps the package status copies posted to it, with the thread that posted each.
class StatusWindow : public platform::MessageTarget {
 public:
  ~StatusWindow() override { Retire(); }
  LRESULT DeliverSend(UINT, WPARAM, LPARAM) override { return 0; }
  bool DeliverPost(UINT message, WPARAM wparam, LPARAM lparam) override;
  // Waits (at most about 20 s) until a state is among the reports.
  bool WaitForState(int state);
  std::vector<int> States() const;
  std::vector<PackageStatusInfo> Reports() const;
  std::vector<std::thread::id> Threads() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::vector<PackageStatusInfo> reports_;
  std::vector<std::thread::id> threads_;
};

}  // namespace packagetest
