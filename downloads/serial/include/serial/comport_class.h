// CComportClass: the AT-command port of the upgrade pages and programs. It holds one CComPort,
// turns the received bytes into pieces of text for one line callback and sends text commands in
// chunks, waiting while the send ring is full.
#pragma once

#include <functional>

#include "serial/com_port.h"
#include "platform/cstring.h"
#include "platform/message.h"

// How received bytes are cut into deliveries.
enum class ComReceiveRule {
  // Everything up to and including the last CR of a read; the rest waits for the next one (the
  // main program's pages).
  UpToLastCr,
  // Everything up to the last byte that is not CR; CR bytes at the end of a read are held back
  // and delivered in front of the next read's text (the upgrade programs).
  HoldTrailingCr,
};

constexpr int kComLineSize = 3072;

class CComportClass {
 public:
  // Called on the port's reader thread with the delivery's length and its NUL-terminated text.
  using LineCallback = std::function<void(int* length, char* text)>;

  CComportClass();
  virtual ~CComportClass();
  CComportClass(const CComportClass&) = delete;
  CComportClass& operator=(const CComportClass&) = delete;

  // Prepares the port record for the next open (an open port is closed first). Without a rate
  // the port runs at 115200 baud.
  void InitPort(int port, int baud);
  void InitPort(int port) { InitPort(port, 115200); }
  // Sends the text: with hexFlag 1 as hexadecimal digits turned into bytes, otherwise the low
  // 8 bits of each character; lineEnd 1 appends CR LF. False when the port is closed, the
  // hexadecimal text is bad, or a piece could not be queued within 30 s.
  bool SendText(const CString& text, int hexFlag, int lineEnd);
  void ClosePort();

  void SetLineCallback(LineCallback callback) { m_pfnLineCallback = std::move(callback); }
  void SetReceiveRule(ComReceiveRule rule) { m_receiveRule = rule; }

  static char* BytesToHexText(const BYTE* bytes, int count, char* out);
  // 0 ok, -2 bad character, -3 odd number of digits.
  static int HexTextToBytes(const char* text, BYTE* out, int* count);

  CComPort m_port;
  char m_szLine[kComLineSize + 1] = {};
  int m_nLineLength = 0;
  HWND m_hOwnerWnd = nullptr;
  LineCallback m_pfnLineCallback;
  ComReceiveRule m_receiveRule = ComReceiveRule::UpToLastCr;

 private:
  static void OnReceive(ComPortInfo* info);
  static void OnSend(ComPortInfo* info, int count, const BYTE* bytes);
  void Receive();
  void AppendLine(const BYTE* bytes, int count);
  void Deliver();

 protected:
  // Queues one piece, retrying every 2 s while the send ring is full; false after 30 s.
  virtual bool WriteWithRetry(const BYTE* bytes, int count);
};

// The process-wide port object the program constructs at start-up.
extern CComportClass g_ComportClass;
