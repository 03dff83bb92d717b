// CMtkDownload: the flash call, its argument records and the phase callbacks.
#include <cstring>
#include <memory>

#include "engines/mtk_download.h"
#include "mtk_libraries.h"
#include "platform/winformat.h"

namespace {

// Runs one flash call and turns its outcome into text. Flash_Download binds the libraries, fills
// the port, flash and download records, and makes a single blocking library call. During that call
// the library reports each phase through plain function callbacks, whose context argument is the
// CMtkDownload itself, and they forward text and percent to the status and progress senders. The
// records take process-wide handles and the scatter path left by the load methods, so a load has
// to come first. Check_Flash_Tool_Result then decides between stopped, failed and done.
CMtkDownload* Engine(void* context) { return static_cast<CMtkDownload*>(context); }
// Keeps only the low byte, so bits above it never reach the text: 0x164 becomes 0x64, shown as
// 100. Values from 101 to 255 are passed on unchanged.
int Percent(uint32_t value) { return static_cast<int>(value & 0xFF); }

// A phase's start callback sends its "0%" text.
template <const wchar_t* Text>
int Start(void* context) {
  // The text is sent as it stands and not used as a format, which is why the start texts carry a
  // single percent sign and the progress texts a doubled one.
  Engine(context)->Send_Status(Text);
  return 0;
}

// A phase's progress callback sends its text with the percent, and for some phases the percent
// as progress too.
template <const wchar_t* Format, bool Progress>
int Progress4(uint32_t percent, uint32_t, uint32_t, void* context) {
  Engine(context)->Send_Status(CString(platform::FormatW(Format, Percent(percent))));
  // Only the phases instantiated with true move the progress value; the others change the status
  // text alone.
  if (Progress) Engine(context)->Send_Progress(Percent(percent));
  return 0;
}

// The same job as Progress4 for callbacks that the library calls with two arguments. The parameter
// list must match the record's field type, so the two templates cannot stand in for each other.
template <const wchar_t* Format, bool Progress>
int Progress2(uint32_t percent, void* context) {
  Engine(context)->Send_Status(CString(platform::FormatW(Format, Percent(percent))));
  if (Progress) Engine(context)->Send_Progress(Percent(percent));
  return 0;
}

int Bootloader_Progress(uint32_t percent, uint32_t, uint32_t, void* context) {
  Engine(context)->Send_Status(CString(platform::FormatW(L"Download Bootloader: %d%c", Percent(percent), L'%')));
  return 0;
}

// Kind picks the wording: 0 and 1 print address and length as given, while 2 leaves the address
// out and prints the length times 512, so a length of 8 gives 4096, or 0x1000. Another kind sends
// an empty status.
int Format_Report(uint32_t kind, uint32_t address, uint32_t length, void* context) {
  CString text;
  switch (kind) {
    case 0: text.Format(L"Format NOR flash... ADDR[0x%08X], LEN[0x%08X]. ", address, length); break;
    case 1: text.Format(L"Format NAND flash... ADDR[0x%08X], LEN[0x%08X]. ", address, length); break;
    case 2: text.Format(L"Format eMMC flash...SIZE[0x%011X]. ", static_cast<uint32_t>(length * 512u)); break;
    default: break;
  }
  Engine(context)->Send_Status(text);
  return 0;
}

// These texts are named arrays because a string literal cannot be a template argument. A text used
// with Progress4 or Progress2 must hold exactly one %d, since the percent is the one value passed
// to the format.
constexpr wchar_t kDaStart[] = L"Download DA: 0%";
constexpr wchar_t kDa[] = L"Download DA: %d%%";
constexpr wchar_t kBinStart[] = L"Download Bin: 0%";
constexpr wchar_t kBin[] = L"Download Bin: %d%%";
constexpr wchar_t kBootloaderStart[] = L"Download Bootloader: 0%";
constexpr wchar_t kPreFormatStart[] = L"Pre-Format: 0%";
constexpr wchar_t kPreFormat[] = L"Pre-Format: %d%%";
constexpr wchar_t kUpdateStart[] = L"Update Params: 0%";
constexpr wchar_t kUpdate[] = L"Update Params: %d%%";
constexpr wchar_t kPostStart[] = L"Post Process: 0%";
constexpr wchar_t kPost[] = L"Post Process: %d%%";
constexpr wchar_t kConnImageStart[] = L"Connectivity module image to flash now: 0%";
constexpr wchar_t kConnImage[] = L"Connectivity module image to flash now: %d%%";
constexpr wchar_t kConnDaStart[] = L"Download Connectivity Module DA now: 0%";
constexpr wchar_t kConnDa[] = L"Download Connectivity Module DA now: %d%%";
constexpr wchar_t kFormat[] = L"Format Flash: %d%%";

}  // namespace

// The record is cleared first so that fields not set here reach the library as zero. Only the low
// byte of the port number is kept, so port 255 is the highest that comes through unchanged.
void CMtkDownload::Fill_Com_Setting(COM_PORT_SETTING& setting) {
  std::memset(&setting, 0, sizeof setting);
  setting.com_port = static_cast<uint8_t>(m_nComPort & 0xFF);
  setting.baudrate = static_cast<uint32_t>(m_nBaudCode);
  setting.timeout_read = 0x0FFFFFFF;
  setting.timeout_write = 0x0FFFFFFF;
}

// Needs a successful Bind beforehand, since Bound() is dereferenced without a check. The agent
// handle comes from Load_DA_File and the scatter path from Load_Scat. The result record is only
// cleared here, for the library to fill.
void CMtkDownload::Fill_Flash_Download_Arg(FLASHTOOL_ARG& arg, FLASHTOOL_RESULT& result, int portMode) {
  const mtk::Libraries& l = *mtk::Bound();
  std::memset(&arg, 0, sizeof arg);
  std::memset(&result, 0, sizeof result);
  arg.bbchip = static_cast<uint32_t>(m_nBbChip);
  arg.ext_clock = static_cast<uint32_t>(m_nExtClock);
  arg.boot_timeout = 300000;
  arg.boot_retry = 1;
  arg.v32 = 1;
  arg.sla_challenge = l.SlaChallenge;
  arg.sla_challenge_arg = nullptr;
  arg.sla_challenge_end = l.SlaChallengeEnd;
  arg.sla_challenge_end_arg = nullptr;
  arg.da_handle = mtk::g_hDA;
  arg.cb_download_da_init = Start<kDaStart>;
  arg.cb_download_da_init_arg = this;
  arg.cb_download_da = Progress4<kDa, true>;
  arg.cb_download_da_arg = this;
  arg.usb_mode = static_cast<uint32_t>(portMode);
  arg.tail.v57084 = 1;
  // Order matters around this call. It receives the tail with v57084 already set to 1, and the
  // assignments below come after it, so their values replace whatever it wrote to those fields.
  // Moving them above the call would let the scatter file's values win.
  l.SetArgFromScatter(m_szScatterPath, &arg.tail, 0);
  FLASHTOOL_ARG_TAIL& t = arg.tail;
  t.v57076 = t.v57080 = 0;
  t.v57092 = 1;
  t.v57104 = t.v57108 = t.v57112 = t.v57116 = 0;
  t.v57120 = 1;
  t.v57124 = 0;
  t.v57128 = 8;
  t.v57132 = t.v57136 = t.v57140 = 0;
  t.usb_without_battery = m_bUsbDownloadWithoutBattery ? 1 : 0;
  t.v57336 = 0;
}

// Each phase gets a function and this object as its context; a callback set without its context
// would make Engine() return a null object. Bin download and formatting also move the progress
// value, while the other phases registered here send text only.
void CMtkDownload::Fill_DL_Arg(FLASHTOOL_DOWNLOAD_ARG& arg, FLASHTOOL_DOWNLOAD_RESULT& result) {
  std::memset(&arg, 0, sizeof arg);
  std::memset(&result, 0, sizeof result);
  arg.dl_handle = mtk::g_hDL;
  arg.cb_download_bin_init = Start<kBinStart>;
  arg.cb_download_bin_init_arg = this;
  arg.cb_download_bin = Progress4<kBin, true>;
  arg.cb_download_bin_arg = this;
  arg.cb_conn_image_init = Start<kConnImageStart>;
  arg.cb_conn_image_init_arg = this;
  arg.cb_conn_image = Progress4<kConnImage, false>;
  arg.cb_conn_image_arg = this;
  arg.cb_conn_da_init = Start<kConnDaStart>;
  arg.cb_conn_da_init_arg = this;
  arg.cb_conn_da = Progress4<kConnDa, false>;
  arg.cb_conn_da_arg = this;
  arg.cb_bootloader_init = Start<kBootloaderStart>;
  arg.cb_bootloader_init_arg = this;
  arg.cb_bootloader = Bootloader_Progress;
  arg.cb_bootloader_arg = this;
  arg.cb_update_param_init = Start<kUpdateStart>;
  arg.cb_update_param_init_arg = this;
  arg.cb_update_param = Progress2<kUpdate, false>;
  arg.cb_update_param_arg = this;
  // The operation type selects the variable fields. Type 2 turns on both format fields; type 1
  // leaves them 0 and sets v308 to 1, v312 to 5000 and v364 to 2. With another type all five are
  // 0.
  arg.format_enable = m_nOpType == 2 ? 1 : 0;
  arg.format_auto = m_nOpType == 2 ? 1 : 0;
  arg.cb_format_report = Format_Report;
  arg.cb_format_report_arg = this;
  arg.cb_format = Progress2<kFormat, true>;
  arg.cb_format_arg = this;
  arg.cb_post_process_init = Start<kPostStart>;
  arg.cb_post_process_init_arg = this;
  arg.cb_post_process = Progress2<kPost, false>;
  arg.cb_post_process_arg = this;
  arg.v296 = 1;
  arg.v308 = m_nOpType == 1 ? 1 : 0;
  arg.v312 = m_nOpType == 1 ? 5000 : 0;
  arg.cb_pre_format_init = Start<kPreFormatStart>;
  arg.cb_pre_format_init_arg = this;
  arg.cb_pre_format = Progress2<kPreFormat, false>;
  arg.cb_pre_format_arg = this;
  arg.v364 = m_nOpType == 1 ? 2 : 0;
}

// Takes no lock itself, though Bind expects mtk::Lock() to be held, so the caller must hold it for
// the whole call. That also keeps a load from replacing the handles copied into the records.
bool CMtkDownload::Flash_Download(int portMode) {
  if (!Bind()) return false;
  const mtk::Libraries& l = *mtk::Bound();
  // The records are large: on the heap, not on the worker's stack.
  auto com = std::make_unique<COM_PORT_SETTING>();
  auto arg = std::make_unique<FLASHTOOL_ARG>();
  auto result = std::make_unique<FLASHTOOL_RESULT>();
  auto dl = std::make_unique<FLASHTOOL_DOWNLOAD_ARG>();
  auto dlResult = std::make_unique<FLASHTOOL_DOWNLOAD_RESULT>();
  Fill_Com_Setting(*com);
  Fill_Flash_Download_Arg(*arg, *result, portMode);
  Fill_DL_Arg(*dl, *dlResult);
  // The records and this object must outlive the call, because the library holds pointers to them
  // while it runs. It also gets the address of m_nStopField, so that field has to stay in place
  // until the call returns.
  int r = l.FlashDownload(com.get(), arg.get(), result.get(), dl.get(), dlResult.get(), &m_nStopField);
  // Both values are read back from the argument record, not the result record, and are stored
  // whether the call succeeded or not.
  m_nFlashBbChip = static_cast<int>(arg->bbchip);
  m_nFlashExtClock = static_cast<int>(arg->ext_clock);
  return Check_Flash_Tool_Result(r);
}

bool CMtkDownload::Check_Flash_Tool_Result(int result) {
  // A stop is tested before the result, so a run that was stopped counts as failed even when the
  // library returned 0. An error text that already contains "[0x" is kept; any other is replaced
  // by the stop message.
  if (Stop_Seen()) {
    if (m_strError.Find(L"[0x") < 0) m_strError = L"Operation has been stopped!";
    return false;
  }
  if (result == 0) return true;
  const mtk::Libraries* l = mtk::Bound();
  // With no libraries bound the null goes to Library_Text, which turns it into an empty text, so
  // the message still carries the port and the number.
  CString text = Library_Text(l ? l->StatusToString(result) : nullptr);
  m_strError.Format(L"FAIL, COM:%d, FlashToolError:%d, %s", m_nComPort, result, text.GetString());
  return false;
}

CString CMtkDownload::Library_Text(const char* text) {
  wchar_t wide[256] = {};
  int length = 0;
  // At most 255 bytes are taken, which leaves room for the NUL in the 256 wide characters. The
  // temporary string lives until the end of the full expression, so its c_str() stays valid during
  // the conversion.
  m_Util.Ansi_To_Wide(text ? std::string(text, strnlen(text, 255)).c_str() : "", wide, length, 256);
  return CString(wide);
}
