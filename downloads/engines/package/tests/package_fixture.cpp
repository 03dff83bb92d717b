#include "package_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engines/download_messages.h"
#include "fbf_test_support.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/utf.h"

namespace packagetest {

namespace {

const std::string kSource = SUITE_SOURCE_DIR;
const std::string kStoreReader = kSource + "/plinthor/store/tests/data/binfile_reader.py";
const std::string kFbfReader = kSource + "/plinthor/fbf/tests/data/fbf_reader.py";
const std::string kZipMaker = kSource + "/downloads/engines/package/tests/data/make_zip.py";

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

}  // namespace

Outcome RunTool(const std::vector<std::string>& argv) {
  platform::ProcessOptions options;
  options.timeoutMs = 120000;
  const platform::ProcessResult r = platform::RunProcess(argv, options);
  return {r.exitCode, r.output};
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

std::string Pattern(size_t n, unsigned seed) { return PatternBytes(n, seed); }

std::vector<Image> SampleImages() {
  return {{"tim.bin", Pattern(0x300, 1), 0x0, "TIMH"},
          {"obm.bin", Pattern(5000, 2), 0x400000, "OBMI"},
          {"system.img", Pattern(70001, 3), 0x1000000, "SYSI"}};
}

std::string PackageBlf(const std::vector<Image>& images, const BlfOptions& o) {
  std::string s = "[BLF_Version]\r\nBlf_Version_Number = " + o.version +
                  "\r\n[Flash_Properties]\r\nFlash_Family = eMMC\r\nFlash_Block_Size = 0x20000\r\n"
                  "[Flash_Options]\r\n" + o.eraseAll + "\r\nReset_BBT = 0\r\n"
                  "[EraseOnly_Option]\r\nTotal_Eraseonly_Areas = 2\r\n"
                  "1_Eraseonly_Area_FlashStartAddress = " + Hex(kArea1Address) + "\r\n1_Eraseonly_Area_Size = " +
                  Hex(kAreaSize) + "\r\n1_Eraseonly_Area_Partition = 0\r\n" + o.area1 +
                  "\r\n2_Eraseonly_Area_FlashStartAddress = " + Hex(kArea2Address) + "\r\n2_Eraseonly_Area_Size = " +
                  Hex(kAreaSize) + "\r\n2_Eraseonly_Area_Partition = 0\r\n" + o.area2 +
                  "\r\n[TIM_Configuration]\r\nNumber_of_Images = " + std::to_string(images.size()) +
                  "\r\nNumber_of_Keys = 0\r\nBoot_Flash_Signature = 0x4D4D4308\r\nProcessor_Type = " + o.processor +
                  "\r\nVersion = 0x00030400\r\nTrusted = 0\r\n[Image_List]\r\n";
  int n = 0;
  for (const Image& i : images) {
    const std::string p = std::to_string(++n) + "_Image_";
    uint32_t id = 0;
    for (char c : i.idName) id = id << 8 | uint8_t(c);
    s += p + "Enable = 1\r\n" + p + "Tim_Included = 1\r\n" + p + "Image_ID = " + Hex(id) + "\r\n" + p +
         "ID_Name = " + i.idName + "\r\n" + p + "Path = " + i.file + "\r\n" + p + "Flash_Entry_Address = " +
         Hex(i.address) + "\r\n" + p + "Type = RAW\r\n" + p + "Partition_Number = 0\r\n";
  }
  return s;
}

ProgramFolder::ProgramFolder(bool withPlinthor, bool withDriver) {
  native_ = platform::NativePath(platform::MakeTempFolder(L"package"));
  platform::SetProgramFolder(windows());
  const std::string out = SUITE_OUT_DIR;
  if (withPlinthor)
    WriteBytes(native_ + "/libPlinthor.so", ReadBytes(out + "/tests/plinthor_double/libPlinthor.so"));
  if (withDriver) WriteBytes(native_ + "/libOvxdlDownLoad.so", ReadBytes(out + "/libOvxdlDownLoad.so"));
  setenv("OVXDL_SCENARIO", (native_ + "/Ovxdl.ini").c_str(), 1);
  setenv("OVXDL_TRACE", (native_ + "/OvxdlTrace.txt").c_str(), 1);
}

ProgramFolder::~ProgramFolder() {
  platform::SetProgramFolder(L"");
  platform::RemoveTree(windows());
}

CString ProgramFolder::windows() const { return CString(platform::Utf8ToWide(native_).c_str()); }

void ProgramFolder::SetScenario(const std::map<std::string, std::string>& keys) const {
  std::string text = "[Scenario]\n";
  for (const auto& [key, value] : keys) text += key + "=" + value + "\n";
  WriteBytes(native_ + "/Ovxdl.ini", text);
}

std::string ProgramFolder::Trace() const { return ReadBytes(native_ + "/OvxdlTrace.txt"); }

std::string ProgramFolder::FlashPath(int device) const {
  return native_ + "/OvxdlFlash/flash" + std::to_string(device) + ".bin";
}

std::string ProgramFolder::Flash(int device) const { return ReadBytes(FlashPath(device)); }

std::string ProgramFolder::MakeZip(const std::string& name, const std::map<std::string, std::string>& files,
                                   const std::map<std::string, std::string>& links) const {
  const std::string staging = native_ + "/staging-" + name;
  mkdir(staging.c_str(), 0700);
  std::vector<std::string> argv{"python3", kZipMaker, native_ + "/" + name};
  int n = 0;
  for (const auto& [entry, bytes] : files) {
    const std::string file = staging + "/" + std::to_string(n++);
    WriteBytes(file, bytes);
    argv.push_back(entry + "=" + file);
  }
  for (const auto& [entry, target] : links) argv.push_back("link:" + entry + "=" + target);
  EXPECT_EQ(RunTool(argv).exitCode, 0);
  return native_ + "/" + name;
}

std::string ProgramFolder::MakeBlfPackage(const std::string& name, const std::vector<Image>& images,
                                          const BlfOptions& options) const {
  std::map<std::string, std::string> files{{"pkg.blf", PackageBlf(images, options)}};
  for (const Image& i : images) files[i.file] = i.bytes;
  return MakeZip(name, files);
}

std::string ProgramFolder::PreparedFbf() const {
  const Outcome listing = RunTool({"python3", kStoreReader, native_ + "/temp/BinFile.bin"});
  std::stringstream lines(listing.output);
  std::string line;
  while (std::getline(lines, line)) {
    // "<name as JSON>" <length> <hex>
    const size_t close = line.find("\" ");
    if (close == std::string::npos || line.find("FBF_h.bin") == std::string::npos) continue;
    const std::string hex = line.substr(line.rfind(' ') + 1);
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
  }
  return {};
}

std::vector<FbfImage> ReadFbfImages(const std::string& fbfPath, const std::string& outFolder) {
  mkdir(outFolder.c_str(), 0700);
  const Outcome r = RunTool({"python3", kFbfReader, fbfPath, outFolder});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  std::vector<FbfImage> images;
  std::stringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string file = line.substr(0, line.find(' '));
    const std::string leaf = file.substr(file.rfind('/') + 1);  // dev%d_img%d_0x%x.bin
    if (leaf.rfind("dev", 0) != 0 || leaf.find("_0x") == std::string::npos) continue;
    FbfImage image;
    image.device = std::atoi(leaf.c_str() + 3);
    image.address = static_cast<uint32_t>(std::stoul(leaf.substr(leaf.find("_0x") + 3), nullptr, 16));
    image.path = file;
    images.push_back(image);
  }
  return images;
}

FbfErase ReadFbfErase(const std::string& fbf, const std::string& workFolder) {
  const std::string file = workFolder + "/erase.fbf", out = workFolder + "/erase-images";
  WriteBytes(file, fbf);
  mkdir(out.c_str(), 0700);
  const Outcome r = RunTool({"python3", kFbfReader, file, out, "--devices", "--erase-only"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  FbfErase erase;
  std::stringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("device 0 ", 0) == 0 && line.find("eraseall=") != std::string::npos)
      erase.eraseAll = static_cast<uint32_t>(std::stoul(line.substr(line.find("eraseall=") + 9)));
    else if (line.rfind("eraseonly 0 ", 0) == 0)
      erase.eraseOnlyAddresses.push_back(static_cast<uint32_t>(std::stoul(line.substr(12), nullptr, 16)));
  }
  return erase;
}

bool FlashHolds(const std::string& flash, const std::string& image, uint32_t address) {
  struct stat st {};
  if (stat(image.c_str(), &st) != 0) return false;
  return RunTool({"cmp", "-n", std::to_string(st.st_size), "-i", std::to_string(address) + ":0", flash, image})
             .exitCode == 0;
}

bool StatusWindow::DeliverPost(UINT message, WPARAM, LPARAM lparam) {
  if (message != WM_DL_PACKAGE_STATUS) return true;
  std::unique_ptr<PackageStatusInfo> copy(reinterpret_cast<PackageStatusInfo*>(lparam));
  std::lock_guard<std::mutex> lock(mutex_);
  reports_.push_back(*copy);
  threads_.push_back(std::this_thread::get_id());
  posted_.notify_all();
  return true;
}

bool StatusWindow::WaitForState(int state) {
  std::unique_lock<std::mutex> lock(mutex_);
  return posted_.wait_for(lock, std::chrono::seconds(20), [&] {
    for (const PackageStatusInfo& r : reports_)
      if (r.nState == state) return true;
    return false;
  });
}

std::vector<int> StatusWindow::States() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int> states;
  for (const PackageStatusInfo& r : reports_) states.push_back(r.nState);
  return states;
}

std::vector<PackageStatusInfo> StatusWindow::Reports() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reports_;
}

std::vector<std::thread::id> StatusWindow::Threads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_;
}

}  // namespace packagetest
