// The package side of the Brantle road: download.json from a package made with zip, the
// partition groups of the erase options checked against jq, a fresh extraction folder, and
// archives with entries outside the folder or links refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "brantle_fixture.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/utf.h"

using namespace brantletest;

// Failure messages show texts, not bytes.
inline void PrintTo(const CString& s, std::ostream* os) { *os << '"' << CStringA(s).GetString() << '"'; }

namespace {

CString Wide(const std::string& s) { return CString(platform::Utf8ToWide(s).c_str()); }

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// The groups jq finds for the names (without quotes) in the file: in order, each once, up to the
// first name missing; "ok" false when one is missing.
std::string JqGroups(const std::string& file, const std::vector<std::string>& names) {
  std::string list = "[";
  for (size_t i = 0; i < names.size(); ++i) list += (i ? ",\"" : "\"") + names[i] + "\"";
  list += "]";
  const Outcome out = Jq({"-c", "--argjson", "names", list},
                         ". as $d | reduce $names[] as $n ({groups: [], ok: true};"
                         " if .ok | not then . else"
                         " ([$d.partitions[] | select(.name == $n) | .group][0]) as $g |"
                         " if $g == null then .ok = false"
                         " else ($g | tonumber) as $v | (if any(.groups[]; . == $v) then . else .groups += [$v] end) end"
                         " end)",
                         file);
  EXPECT_EQ(out.exitCode, 0) << out.output;
  return out.output;
}

std::string Ours(bool ok, int count, const int* list) {
  std::string text = "{\"groups\":[";
  for (int i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(list[i]);
  return text + "],\"ok\":" + (ok ? "true" : "false") + "}";
}

std::vector<std::string> Unquoted(const std::vector<CString>& names) {
  std::vector<std::string> out;
  for (const CString& name : names) out.push_back(platform::WideToUtf8(name.Mid(1, name.GetLength() - 2).GetString()));
  return out;
}

struct GroupCase {
  const char* what;
  std::vector<std::pair<std::string, int>> partitions;
  int eraseOption;
  bool ok;
  std::vector<int> groups;
};

}  // namespace

TEST(BrantlePackage, GroupsOfTheEraseOptionsAgreeWithJq) {
  const std::vector<GroupCase> cases = {
      {"option 1: groups in the order of the names",
       {{"boot", 1}, {"nvm", 3}, {"dunm_param", 4}, {"fota_pkg", 2}, {"fota_param", 2}, {"factory_a", 5}, {"factory_b", 5}},
       1, true, {4, 2, 5}},
      {"option 0 adds nvm first",
       {{"boot", 1}, {"nvm", 3}, {"dunm_param", 4}, {"fota_pkg", 2}, {"fota_param", 2}, {"factory_a", 5}, {"factory_b", 5}},
       0, true, {3, 4, 2, 5}},
      {"one group for all is listed once",
       {{"nvm", 7}, {"dunm_param", 7}, {"fota_pkg", 7}, {"fota_param", 7}, {"factory_a", 7}, {"factory_b", 7}},
       0, true, {7}},
      {"no factory_b: the groups of the five before it",
       {{"nvm", 3}, {"dunm_param", 4}, {"fota_pkg", 2}, {"fota_param", 2}, {"factory_a", 5}}, 0, false, {3, 4, 2, 5}},
      {"no nvm: option 0 fails with nothing",
       {{"dunm_param", 4}, {"fota_pkg", 2}, {"fota_param", 2}, {"factory_a", 5}, {"factory_b", 5}}, 0, false, {}},
      {"no nvm: option 1 does not need it",
       {{"dunm_param", 4}, {"fota_pkg", 2}, {"fota_param", 2}, {"factory_a", 5}, {"factory_b", 5}}, 1, true, {4, 2, 5}},
      {"two-digit groups",
       {{"nvm", 12}, {"dunm_param", 10}, {"fota_pkg", 11}, {"fota_param", 11}, {"factory_a", 13}, {"factory_b", 14}},
       0, true, {12, 10, 11, 13, 14}},
  };
  ProgramFolder folder;
  CBrantleDownloader engine;
  int n = 0;
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string json = DownloadJson(c.partitions);
    const std::string zip = folder.MakeZip("case" + std::to_string(n++) + ".zip", {{"download.json", json}, {"fw.bin", "x"}});
    folder.SetSoftwarePath(Wide(zip));
    const std::vector<CString> names = CBrantleDownloader::Partition_Names(c.eraseOption);
    int count = -1, list[15] = {};
    const bool ok = engine.Get_Partition_Groups(count, list, names);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(std::vector<int>(list, list + count), c.groups);
    // jq reads the extracted download.json as a JSON document.
    EXPECT_EQ(Ours(ok, count, list), JqGroups(folder.native() + "/extra Temp/download.json", Unquoted(names)));

    // The stored list and its valid flag.
    EXPECT_EQ(engine.Load_Package_Groups(c.eraseOption), c.ok);
    const BrantleGroupList stored = engine.DisabledGroups();
    EXPECT_EQ(stored.valid, c.ok ? 1 : 0);
    EXPECT_EQ(std::vector<int>(stored.groups, stored.groups + stored.count), c.groups);
  }
}

TEST(BrantlePackage, DownloadJsonTextOfThePackage) {
  ProgramFolder folder;
  CBrantleDownloader engine;
  const std::string json = DownloadJson({{"nvm", 3}, {"factory_b", 5}});
  folder.SetSoftwarePath(Wide(folder.MakeZip("pkg.zip", {{"download.json", json}})));
  CString text;
  ASSERT_TRUE(engine.Extract_Package_Json(text)) << CStringA(engine.LastError()).GetString();
  EXPECT_EQ(platform::WideToUtf8(text.GetString()), json);

  CString names[4] = {L"\"nvm\"", L"\"factory_b\"", L"\"nvm\"", L"\"factory_b\""};
  int count = 0, list[15] = {};
  CString again;
  EXPECT_TRUE(engine.Get_Four_Partition_Groups(names, count, list, again));
  EXPECT_EQ(std::vector<int>(list, list + count), (std::vector<int>{3, 5}));
  EXPECT_EQ(again, text);
}

// Groups never come from an earlier package: the folder is emptied first and a failed
// extraction fails.
TEST(BrantlePackage, AFailedExtractionGivesNothingOfTheEarlierPackage) {
  ProgramFolder folder;
  CBrantleDownloader engine;
  folder.SetSoftwarePath(Wide(folder.MakeZip("good.zip", {{"download.json", DownloadJson({{"nvm", 3}})}})));
  CString json;
  ASSERT_TRUE(engine.Extract_Package_Json(json));
  ASSERT_TRUE(Exists(folder.native() + "/extra Temp/download.json"));

  struct Bad {
    const char* what;
    std::string path;
  };
  WriteText(folder.native() + "/broken.zip", "PK\x03\x04 not an archive");
  const std::string nojson = folder.MakeZip("nojson.zip", {{"other.txt", "x"}});
  for (const Bad& bad : {Bad{"missing file", folder.native() + "/none.zip"}, Bad{"not an archive", folder.native() + "/broken.zip"},
                         Bad{"no download.json", nojson}}) {
    SCOPED_TRACE(bad.what);
    folder.SetSoftwarePath(Wide(bad.path));
    CString text = L"old";
    EXPECT_FALSE(engine.Extract_Package_Json(text));
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_FALSE(engine.LastError().IsEmpty());
    int count = -1, list[15] = {};
    EXPECT_FALSE(engine.Get_Partition_Groups(count, list, CBrantleDownloader::Partition_Names(1)));
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(Exists(folder.native() + "/extra Temp/download.json"));
    EXPECT_FALSE(engine.Load_Package_Groups(0));
    EXPECT_EQ(engine.DisabledGroups().valid, 0);
  }
  // A package that could not be unpacked is not handed to the engine: without its groups the
  // engine would write the partitions the operator keeps.
  ASSERT_EQ(engine.LoadBrantleLibrary(), 1);
  EXPECT_FALSE(engine.Run());
  EXPECT_EQ(engine.LastError(), L"FAIL, The package could not be unpacked: its kept partitions are unknown!");
  EXPECT_TRUE(folder.Trace("brantle_download_init").empty());
  // Unpacked again, it is.
  folder.SetSoftwarePath(Wide(folder.native() + "/good.zip"));
  EXPECT_TRUE(engine.Extract_Package_Json(json));
  EXPECT_TRUE(engine.Run());
  EXPECT_EQ(folder.Trace("brantle_download_init").size(), 1u);
}

TEST(BrantlePackage, WithoutSoftwarePathNothingIsExtracted) {
  ProgramFolder folder;
  CBrantleDownloader engine;
  mkdir((folder.native() + "/extra Temp").c_str(), 0700);
  WriteText(folder.native() + "/extra Temp/download.json", DownloadJson({{"nvm", 3}}));
  int count = -1, list[15] = {};
  EXPECT_FALSE(engine.Get_Partition_Groups(count, list, CBrantleDownloader::Partition_Names(0)));
  EXPECT_EQ(count, 0);
  // 7-Zip did not run: the folder is as it was.
  EXPECT_TRUE(Exists(folder.native() + "/extra Temp/download.json"));
}

TEST(BrantlePackage, ExtractionFolderIsFreshAndPrivate) {
  ProgramFolder folder;
  CBrantleDownloader engine;
  // A link planted in the folder's place is removed, not followed.
  const std::string outside = folder.native() + "/outside";
  mkdir(outside.c_str(), 0755);
  WriteText(outside + "/keep.txt", "keep");
  ASSERT_EQ(symlink(outside.c_str(), (folder.native() + "/extra Temp").c_str()), 0);
  folder.SetSoftwarePath(Wide(folder.MakeZip("pkg.zip", {{"download.json", DownloadJson({{"nvm", 3}})}})));
  CString json;
  ASSERT_TRUE(engine.Extract_Package_Json(json));
  EXPECT_EQ(ReadText(outside + "/keep.txt"), "keep");
  EXPECT_FALSE(Exists(outside + "/download.json"));
  struct stat st {};
  ASSERT_EQ(lstat((folder.native() + "/extra Temp").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Entries that would land outside the folder, and links, are refused with a text before 7-Zip
// writes anything.
TEST(BrantlePackage, TraversalAndLinksAreRefused) {
  ProgramFolder folder;
  CBrantleDownloader engine;
  const std::string work = folder.native() + "/work";
  mkdir(work.c_str(), 0700);
  mkdir((work + "/sub").c_str(), 0700);
  WriteText(work + "/evil.txt", "evil");
  WriteText(work + "/sub/download.json", DownloadJson({{"nvm", 3}}));
  // zip keeps "../evil.txt" as it is named.
  ASSERT_EQ(RunTool({"zip", "-q", folder.native() + "/traversal.zip", "download.json", "../evil.txt"}, work + "/sub").exitCode, 0);
  ASSERT_EQ(symlink("/etc/passwd", (work + "/sub/passwd").c_str()), 0);
  ASSERT_EQ(RunTool({"zip", "-q", "-y", folder.native() + "/link.zip", "download.json", "passwd"}, work + "/sub").exitCode, 0);
  unlink((work + "/evil.txt").c_str());
  // Tars made by Python's tarfile: a member named "/" linking to /etc (7-Zip lists it with an
  // empty path and its link), and plain members before a "../../evil" one.
  const std::string makeTar =
      "import io, sys, tarfile\n"
      "with tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT) as t:\n"
      "    if sys.argv[2] == 'root':\n"
      "        i = tarfile.TarInfo('/'); i.type = tarfile.SYMTYPE; i.linkname = '/etc'; t.addfile(i)\n"
      "    else:\n"
      "        for n in ('download.json', 'sub/a.bin'):\n"
      "            i = tarfile.TarInfo(n); i.size = 2; t.addfile(i, io.BytesIO(b'{}'))\n"
      "    i = tarfile.TarInfo('../../evil'); i.size = 4; t.addfile(i, io.BytesIO(b'evil'))\n";
  ASSERT_EQ(RunTool({"python3", "-c", makeTar, folder.native() + "/root.tar", "root"}).exitCode, 0);
  ASSERT_EQ(RunTool({"python3", "-c", makeTar, folder.native() + "/late.tar", "late"}).exitCode, 0);

  struct Case {
    const char* zip;
    const wchar_t* text;
  };
  for (const Case& c : {Case{"traversal.zip", L"FAIL, The package holds an entry outside its folder: ../evil.txt!"},
                        Case{"link.zip", L"FAIL, The package holds a link: passwd!"},
                        Case{"root.tar", L"FAIL, The package holds an entry outside its folder: !"},
                        Case{"late.tar", L"FAIL, The package holds an entry outside its folder: ../../evil!"}}) {
    SCOPED_TRACE(c.zip);
    folder.SetSoftwarePath(Wide(folder.native() + "/" + c.zip));
    CString json;
    EXPECT_FALSE(engine.Extract_Package_Json(json));
    EXPECT_EQ(engine.LastError(), c.text);
    int count = -1, list[15] = {};
    EXPECT_FALSE(engine.Get_Partition_Groups(count, list, CBrantleDownloader::Partition_Names(0)));
    EXPECT_EQ(count, 0);
    // Nothing was written outside the folder, and nothing inside it either.
    EXPECT_FALSE(Exists(work + "/evil.txt"));
    EXPECT_FALSE(Exists(folder.native() + "/evil.txt"));
    EXPECT_FALSE(Exists(folder.native() + "/extra Temp/download.json"));
    EXPECT_FALSE(Exists(folder.native() + "/extra Temp/passwd"));
    EXPECT_FALSE(Exists(folder.native() + "/extra Temp/etc"));
    EXPECT_FALSE(Exists(work + "/../../evil"));
  }
}

// The listing and the extraction share one time limit: a 7-Zip whose two runs each stay within
// the limit but together pass it has failed. The clock runs 500 times faster, so the engine's
// limit of 600,000 ms is 1.2 s of real time; each run of the 7-Zip stand-in takes 0.8 s.
TEST(BrantlePackage, OneTimeLimitForTheWholeUnpacking) {
  ProgramFolder folder;
  const std::string tool = folder.native() + "/7z.exe";
  WriteText(tool,
            "#!/bin/sh\n"
            "out=; for a; do case \"$a\" in -o*) out=\"${a#-o}\";; esac; done\n"
            "sleep 0.8\n"
            "if [ \"$1\" = l ]; then printf -- '----------\\nPath = download.json\\nMode = -rw-r--r--\\n'; exit 0; fi\n"
            "printf '{}' > \"$out/download.json\"; echo 'Everything is Ok'\n");
  ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
  folder.SetSoftwarePath(Wide(folder.MakeZip("pkg.zip", {{"download.json", DownloadJson({{"nvm", 3}})}})));
  const double scale = platform::ClockScale();
  platform::SetClockScale(500);
  CBrantleDownloader engine;
  CString json;
  const bool unpacked = engine.Extract_Package_Json(json);
  platform::SetClockScale(scale);
  EXPECT_FALSE(unpacked);
  EXPECT_EQ(engine.LastError().Find(L"FAIL, Extract error from "), 0) << CStringA(engine.LastError()).GetString();
  EXPECT_FALSE(Exists(folder.native() + "/extra Temp"));
}

TEST(BrantlePackage, PackageRecordOfConfigIni) {
  ProgramFolder folder;
  BrantlePackageRecord record{L"C:\\fw\\pkg.zip", L"COM5", L"COM7"};
  EXPECT_EQ(CBrantleDownloader::Save_Package_Ports(record), 1);
  BrantlePackageRecord back;
  EXPECT_EQ(CBrantleDownloader::Load_Package_Ports(back), 1);
  EXPECT_EQ(back.path, record.path);
  EXPECT_EQ(back.port1, record.port1);
  EXPECT_EQ(back.port2, record.port2);
  const std::string ini = ReadText(folder.native() + "/Config.ini");
  EXPECT_NE(ini.find("PORT1=COM5"), std::string::npos);
  EXPECT_NE(ini.find("SoftwarePath=C:\\fw\\pkg.zip"), std::string::npos);
}

// A run past its time ends our own child, by its process id: a program of the same name that is
// not ours keeps running.
TEST(BrantlePackage, ATimedOutRunEndsOnlyOurOwnChild) {
  char sleep[] = "sleep", seconds[] = "30";
  char* argv[] = {sleep, seconds, nullptr};
  pid_t bystander = 0;
  ASSERT_EQ(posix_spawnp(&bystander, "sleep", nullptr, nullptr, argv, environ), 0);
  platform::ProcessResult result;
  EXPECT_FALSE(CBrantleDownloader::Run_Process_Wait_Text({"sleep", "30"}, "Everything is Ok", 300, &result));
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(kill(bystander, 0), 0);
  kill(bystander, SIGKILL);
  waitpid(bystander, nullptr, 0);

  EXPECT_TRUE(CBrantleDownloader::Run_Process_Wait_Text({"echo", "Everything is Ok"}, "Everything is Ok", 10000, &result));
  EXPECT_EQ(result.exitCode, 0);
}

TEST(BrantlePackage, DeviceLocationsOfTheVendorsSerialDriver) {
  ProgramFolder folder;
  const std::string device = folder.native() + "/tty";
  WriteText(device, "");
  std::string ini = "[Discovery]\r\nAuto=0\r\n";
  struct Port {
    int number;
    const char* name;
    const char* service;
    const char* location;
    bool usb;
  };
  for (const Port& p : {Port{5, "Orvex Modem Device (COM5)", "Tovrasser_ser", "Port_#0001.Hub_#0002", true},
                        Port{6, "Orvex Modem Device (COM6)", "usbser", "Port_#0002.Hub_#0002", true},
                        Port{7, "Orvex Serial Port (COM7)", "Tovrasser_ser", "Port_#0003.Hub_#0002", true},
                        Port{8, "Orvex Modem Device (COM8)", "Tovrasser_ser", "Port_#0004.Hub_#0002", false}})
    ini += "[COM" + std::to_string(p.number) + "]\r\nDevice=" + device + "\r\nFriendlyName=" + p.name + "\r\nService=" +
           p.service + "\r\nLocationInfo=" + p.location + "\r\nUsb=" + (p.usb ? "1" : "0") + "\r\n";
  WriteText(folder.native() + "/ComPorts.ini", ini);
  std::vector<CString> list{L"stale"};
  int count = -1;
  EXPECT_EQ(CBrantleDownloader::Get_Service_Device_Locations(L"Modem Device", list, count), 0u);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(list, std::vector<CString>{L"Port_#0001.Hub_#0002"});
  EXPECT_EQ(CBrantleDownloader::Get_Service_Device_Locations(L"Orvex", list, count), 0u);
  EXPECT_EQ(list, (std::vector<CString>{L"Port_#0001.Hub_#0002", L"Port_#0003.Hub_#0002"}));
  EXPECT_EQ(CBrantleDownloader::Get_Service_Device_Locations(L"", list, count), 0xC0000100u);
  EXPECT_EQ(count, 0);
}
