/*
 * Builds a private program folder for each test, runs the engine against it and reads back what
 * the libraries were asked to do. The constructor copies the libraries in, MakeFirmware adds a
 * firmware set, and WriteScenario sets the results the libraries should give. Calls come back as
 * text lines in MtkTrace.txt, which Trace, TraceOf and Fields take apart. For a whole run,
 * StartModule brings up the simulated module and Worker drives the engine on its own thread, so
 * that the test can watch or stop it.
 */
#include "mtk_fixture.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/services.h"

namespace mtktest {

namespace {

// A file that cannot be opened reads as empty, so a trace not yet written simply has no lines.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string OutFolder() {
  if (const char* out = std::getenv("SUITE_OUT")) return out;
  return SUITE_OUT_DIR;
}

}  // namespace

// The clock runs four times faster (not ten): the libraries' and the engine's waits stay long
// enough in real time for a simulated module answering late on a loaded machine.
MtkTest::MtkTest() {
  setenv("SUITE_CLOCK_SCALE", "4", 1);  // for the libraries' own waits
  platform::SetClockScale(4);
  window_ = std::make_unique<Recorder>();
  platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) { return IDOK; });
  for (const char* lib : {"libbrom.so", "libMETA_DLL.so", "libMETA_APP.so", "libSLA_Challenge.so"})
    WriteFile(lib, ReadAll(OutFolder() + "/" + lib));
  // The port directory of this folder only: no discovered devices.
  WriteFile("ComPorts.ini", "[Discovery]\r\nAuto=0\r\n");
}

MtkTest::~MtkTest() {
  // The module is stopped and destroyed before the library handles taken by Export are given back.
  if (module_) module_->Stop();
  module_.reset();
  for (void* h : opened_) dlclose(h);
  platform::SetMessageBoxHandler(nullptr);
}

void MtkTest::WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream out(folder() + "/" + name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string MtkTest::ImageBytes(const std::string& file) const { return ReadAll(folder() + "/fw/" + file); }

// The fixed seed gives the same set the same bytes on every call, so images can be compared across
// runs. Leaving out the download agent shifts the sequence and changes the image bytes.
CString MtkTest::MakeFirmware(const FirmwareSet& set) {
  platform::CreateFolder(winFolder() + L"\\fw");
  std::mt19937 random(7);
  auto bytes = [&random](size_t n) {
    std::string b(n, '\0');
    for (char& c : b) c = static_cast<char>(random());
    return b;
  };
  // Leaving the agent out does not delete one written by an earlier call.
  if (set.withDa) WriteFile("MTK_AllInOne_DA.bin", bytes(9000));
  std::ostringstream scatter;
  scatter << "# firmware set for the tests\r\nVERSION " << set.version << "\r\n";
  for (const Image& i : set.images) {
    // The type is written in hexadecimal without a prefix, so 0x100000FF stands in the file as
    // 100000ff.
    scatter << "ROM " << i.region << " " << std::hex << i.type << std::dec << " " << i.file << "\r\n";
    WriteFile("fw/" + i.file, bytes(i.size));
  }
  WriteFile("fw/scatter.txt", scatter.str());
  std::string types;
  for (const std::string& t : set.nvTypes) types += t + "\r\n";
  WriteFile("TYPE_1.txt", types);
  return winFolder() + L"\\fw\\scatter.txt";
}

void MtkTest::WriteScenario(const std::string& text) { WriteFile("MtkScenario.ini", text); }

std::vector<std::string> MtkTest::Trace() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadAll(folder() + "/MtkTrace.txt"));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> MtkTest::TraceOf(const std::string& name) const {
  std::vector<std::string> out;
  for (const std::string& l : Trace())
    if (l.substr(0, l.find(' ')) == name) out.push_back(l);
  return out;
}

std::vector<std::string> MtkTest::TraceNames() const {
  std::vector<std::string> out;
  for (const std::string& l : Trace()) out.push_back(l.substr(0, l.find(' ')));
  return out;
}

// "META_Init_r handle=0 reserved=0x0" gives handle "0" and reserved "0x0"; the name has no equals
// sign and is dropped. Splitting is at white space, so a value containing a space is cut there.
std::map<std::string, std::string> MtkTest::Fields(const std::string& line) {
  std::map<std::string, std::string> f;
  std::istringstream in(line);
  std::string word;
  while (in >> word) {
    size_t eq = word.find('=');
    if (eq != std::string::npos) f[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return f;
}

void MtkTest::ClearTrace() { WriteFile("MtkTrace.txt", ""); }

std::unique_ptr<CMtkDownload> MtkTest::NewEngine() {
  auto engine = std::make_unique<CMtkDownload>();
  engine->SetMessageTarget(window_->Handle(), 1);
  engine->m_nBaudCode = 1;
  return engine;
}

bool MtkTest::LoadSet(CMtkDownload& engine, const CString& scatter) {
  if (!engine.Load_DA_File(winFolder() + L"\\MTK_AllInOne_DA.bin") || !engine.Load_Scat(scatter) ||
      !engine.Get_Bin_Module_Flash_Name() || !engine.Load_Bin())
    return false;
  engine.Set_Debug_Log(false);
  if (engine.m_nOpType == 1) return engine.Load_Nv_Type_File(1, winFolder()) && engine.Init_Meta_Handle();
  return true;
}

sim::MtkModule& MtkTest::StartModule(sim::MtkModuleConfig config) {
  config.folder = folder();
  module_ = std::make_unique<sim::MtkModule>(std::move(config));
  module_->Start();
  const sim::MtkModuleConfig& c = module_->config();
  // Waits only when the port should be there without a delayed plug-in; a USB module with a delay
  // returns at once. A timeout is not reported, and the returned reference lasts until the next
  // StartModule.
  if (!c.usb || c.plugInAfterMs < 0) WaitFor([this, &c] { return module_->currentCom() == c.comNumber; }, 5000);
  return *module_;
}

void* MtkTest::Export(const std::string& library, const std::string& name) {
  // RTLD_NOLOAD finds only a copy the process has already loaded, so the engine must have bound
  // its libraries first; otherwise the result is null.
  void* h = dlopen((folder() + "/" + library).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return nullptr;
  opened_.push_back(h);
  return dlsym(h, name.c_str());
}

// The thread keeps a reference to the engine, so the engine must outlive this object, whose
// destructor waits without a limit.
Worker::Worker(CMtkDownload& engine) {
  thread_ = std::thread([this, &engine] {
    int r = engine.Run_Download();
    std::lock_guard<std::mutex> lock(m_);
    result_ = r;
    done_ = true;
    cv_.notify_all();
  });
}

Worker::~Worker() {
  if (thread_.joinable()) thread_.join();
}

// The limit is in real time, not on the faster test clock. After -1 it may be called again; once
// it has returned a result the thread is joined and a further call would throw.
int Worker::Join(int realMs) {
  std::unique_lock<std::mutex> lock(m_);
  if (!cv_.wait_for(lock, std::chrono::milliseconds(realMs), [this] { return done_; })) return -1;
  lock.unlock();
  thread_.join();
  return result_;
}

bool WaitFor(const std::function<bool()>& condition, int realMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look after the deadline, so a condition met during the final sleep still counts.
  return condition();
}

}  // namespace mtktest

namespace mtktest {
std::string StatusLog(const Recorder& r) {
  std::string s;
  for (const CString& t : r.statuses()) s += Narrow(t) + "\n";
  return s;
}
}  // namespace mtktest
