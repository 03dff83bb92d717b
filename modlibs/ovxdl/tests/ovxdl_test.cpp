// The download driver stand-in on its own: records it must refuse (and say why in its trace), a
// package made on another machine, and a second download while one runs.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "engines/download_messages.h"
#include "ovxdl/ovxdl.h"
#include "package_fixture.h"
#include "platform/utf.h"

using namespace packagetest;

namespace {

// Runs the download driver library against a package built in a temporary program folder. The
// fixture loads two shared libraries: libPlinthor.so turns the package's BLF into a record and an
// image store, and libOvxdlDownLoad.so runs the download from that record. The tests share the one
// record: they change it or its store, call InitializeBL, then judge the outcome by the return
// value, the trace text, the states posted to the window and the flash file. TerminateBL has to
// come before the record is freed, which TearDown sees to.
struct Library {
  explicit Library(const std::string& path) : handle(dlopen(path.c_str(), RTLD_NOW)) {}
  ~Library() {
    if (handle) dlclose(handle);
  }
  template <typename F>
  F Get(const char* name) {
    return reinterpret_cast<F>(dlsym(handle, name));
  }
  void* handle;
};

// A download the library double prepared from a BLF and its images in the program folder.
class OvxdlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(plinthor_.handle, nullptr) << dlerror();
    ASSERT_NE(driver_.handle, nullptr) << dlerror();
    // The images lie beside the BLF in pkg, apart from the temp folder where the prepared store
    // appears.
    const std::string pkg = folder_.native() + "/pkg";
    mkdir(pkg.c_str(), 0700);
    for (const Image& i : SampleImages()) WriteBytes(pkg + "/" + i.file, i.bytes);
    WriteBytes(pkg + "/pkg.blf", PackageBlf(SampleImages()));
    // The record comes from the library's own allocator, so TearDown hands it back to the same
    // library. It lives for the whole test; Prepare only refills it.
    record_ = plinthor_.Get<InstanceParams* (*)()>("MallocInstanceParams")();
    ASSERT_NE(record_, nullptr);
    Prepare();
  }
  // The library prepares the download again: the store and the record's set anew.
  void Prepare() {
    const std::u16string blf = platform::WideToUtf16(platform::Utf8ToWide(folder_.native() + "/pkg/pkg.blf"));
    ASSERT_TRUE(plinthor_.Get<bool (*)(InstanceParams*, const char16_t*)>("ReadBLF")(record_, blf.c_str()));
    record_->StatusCallback = &OvxdlTest::Callback;
    record_->WindowHandle = window_.Handle();
    store_ = folder_.native() + "/temp/BinFile.bin";
    // Kept as the unspoiled copy that PatchStore and the cut-short case start from.
    pristine_ = ReadBytes(store_);
  }
  void TearDown() override {
    // The download is ended first, because the driver may still be working from the record that
    // the next line frees.
    if (terminate_) terminate_();
    if (record_) plinthor_.Get<bool (*)(InstanceParams*)>("FreeInstanceParams")(record_);
  }
  static void Callback(void* window, int32_t code, void* status) {
    // As the host does: a copy to the window.
    auto* copy = new PackageStatusInfo(*static_cast<PackageStatusInfo*>(status));
    // A posted message is handled later, when the driver's own status may have changed, hence the
    // copy. Once posted it belongs to the receiver; a failed post leaves it here to be deleted.
    if (!::PostMessage(static_cast<HWND>(window), WM_DL_PACKAGE_STATUS, code, reinterpret_cast<LPARAM>(copy)))
      delete copy;
  }
  // The store's bytes with `find` (first occurrence) changed at `offset` from it.
  void PatchStore(const std::string& find, size_t offset, const std::string& with) {
    // Starting from the pristine bytes means patches do not add up. The replacement overwrites as
    // many bytes as it brings, so the store keeps its length and later offsets still hold: "XFBF"
    // at offset 0 turns DFBFBelmora_FBF into XFBFBelmora_FBF.
    std::string bytes = pristine_;
    const size_t at = bytes.find(find);
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at + offset, with.size(), with);
    WriteBytes(store_, bytes);
  }
  // Replaces the set's n-th file name.
  void RenameSetFile(int n, const std::u16string& name) {
    // Works on the first FBF set alone. n counts from 0 and must lie within that set's file list,
    // as the walk does not look for its end.
    auto* set = static_cast<FbfSetInfo*>(ParamListFirst(record_->FbfSetList)->Element);
    ParamListNode* node = ParamListFirst(set->ImageFiles);
    for (int i = 0; i < n; ++i) node = node->Next;
    AssignParamString(static_cast<ParamString*>(node->Element), name);
  }

  // Declaration order matters here: the folder must exist before the library paths are built from
  // it, and the driver must be loaded before its two functions are looked up. Destruction runs the
  // other way, so the libraries are unloaded before the folder object goes.
  ProgramFolder folder_;
  StatusWindow window_;
  Library plinthor_{folder_.native() + "/libPlinthor.so"};
  Library driver_{folder_.native() + "/libOvxdlDownLoad.so"};
  int (*initialize_)(InstanceParams*) = driver_.Get<int (*)(InstanceParams*)>("InitializeBL");
  int (*terminate_)() = driver_.Get<int (*)()>("TerminateBL");
  InstanceParams* record_ = nullptr;
  std::string store_, pristine_;
};

}  // namespace

TEST_F(OvxdlTest, RecordsThatCannotBeRunAreRefusedWithTheReason) {
  // The explicit length 8 is needed because the bytes include zeros, at which a plain C string
  // would end. The cases patch relative to this pattern: offset 0 hits the version, offset 4 the
  // HMIT letters.
  const std::string tim = std::string("\x00\x04\x03\x00HMIT", 8);
  // One way to spoil the prepared download, with the text the trace must show directly after
  // "refused: ".
  struct Case {
    const char* name;
    std::function<void()> spoil;
    const char* why;
  } cases[] = {
      {"no callback", [&] { record_->StatusCallback = nullptr; }, "the record has no status callback"},
      {"no FBF set", [&] { ClearFbfSets(record_); }, "the record names no FBF set"},
      {"no image store", [&] { unlink(store_.c_str()); }, "can't open the image store"},
      {"a store cut short", [&] { WriteBytes(store_, pristine_.substr(0, pristine_.size() - 9)); }, "the store's directory"},
      {"a name the store lacks", [&] { RenameSetFile(1, u"C:\\elsewhere\\temp\\FBF9_h.bin"); }, "the image store holds no"},
      {"no image id before the FBF", [&] { PatchStore("DFBFBelmora_FBF", 0, "XFBF"); }, "an FBF file without its image id: XFBF"},
      {"no FBF magic", [&] { PatchStore("DFBFBelmora_FBF", 4, "Zelmora"); }, "neither an FBF file nor a TIM header"},
      {"wrong byte totals", [&] { PatchStore("DFBFBelmora_FBF", 4 + 36, std::string("\x01\x00\x00\x00", 4)); },
       "the FBF byte totals differ"},
      {"a TIM without TIMH", [&] { PatchStore(tim, 4, "XXXX"); }, "neither an FBF file nor a TIM header"},
      {"a TIM of an unknown version", [&] { PatchStore(tim, 0, std::string("\x00\x00\x02\x00", 4)); },
       "a TIM header of an unknown version"},
      {"a TIM whose entries overrun it", [&] { PatchStore(tim, 44, std::string("\x09\x00\x00\x00", 4)); },
       "the TIM's image entries overrun the file"},
      {"a TIM that does not list the FBF", [&] { PatchStore(tim, 56 + 96, "XXXX"); }, "the set's TIM does not list the FBF DFBF"},
  };
  // A null record is refused too, before there is any record to describe, so only the result is
  // checked.
  ASSERT_EQ(initialize_(nullptr), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare();
    // The old trace is removed so that a reason left by an earlier case cannot satisfy this one.
    unlink((folder_.native() + "/OvxdlTrace.txt").c_str());
    c.spoil();
    EXPECT_EQ(initialize_(record_), 0);
    EXPECT_NE(folder_.Trace().find(std::string("refused: ") + c.why), std::string::npos) << folder_.Trace();
  }
  // Checked once after all the cases: a refusal shows in the result and the trace, but posts no
  // status and creates no flash file.
  EXPECT_TRUE(window_.States().empty());
  EXPECT_FALSE(Exists(folder_.FlashPath()));
}

// A package made on another machine names its files with that machine's folder: the files are
// found by their names in the store the record gives.
TEST_F(OvxdlTest, APackageMadeElsewhereIsFoundByItsFileNames) {
  RenameSetFile(0, u"D:\\maker\\temp\\FBF_Ntimheader.bin");
  RenameSetFile(1, u"D:\\maker\\temp\\fbf_H.BIN");
  // The foreign folders in the names do not exist here, so the record's store path is the one
  // usable location.
  ReplaceText(record_->BinFilePath, platform::WideToUtf16(platform::Utf8ToWide(store_)));
  ASSERT_EQ(initialize_(record_), 1) << folder_.Trace();
  ASSERT_TRUE(window_.WaitForState(kOvxdlPassed));
  EXPECT_EQ(terminate_(), 1);
  EXPECT_FALSE(folder_.Flash().empty());
}

TEST_F(OvxdlTest, OneDownloadAtATime) {
  // The stalled scenario holds the first download in its downloading state, which gives the second
  // call something to collide with. Waiting for that state makes sure the first is really under
  // way.
  folder_.SetScenario({{"Result", "Stall"}});
  ASSERT_EQ(initialize_(record_), 1) << folder_.Trace();
  ASSERT_TRUE(window_.WaitForState(kOvxdlDownloading));
  EXPECT_EQ(initialize_(record_), 0);
  EXPECT_NE(folder_.Trace().find("refused: a download still runs"), std::string::npos);
  EXPECT_EQ(terminate_(), 1);
  // By the time TerminateBL returns the thread has ended, so a new download can start at once with
  // the same record.
  EXPECT_EQ(driver_.Get<int (*)()>("OvxdlThreadRunning")(), 0);
  // The next one runs.
  folder_.SetScenario({});
  ASSERT_EQ(initialize_(record_), 1);
  ASSERT_TRUE(window_.WaitForState(kOvxdlPassed));
}
