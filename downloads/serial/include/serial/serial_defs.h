// Windows serial-communication constants that the port classes and their users are written with.
#pragma once

#include "platform/wintypes.h"

// Line events (WaitCommEvent masks).
#define EV_RXCHAR 0x0001
#define EV_RXFLAG 0x0002
#define EV_TXEMPTY 0x0004
#define EV_CTS 0x0008
#define EV_DSR 0x0010
#define EV_RLSD 0x0020
#define EV_BREAK 0x0040
#define EV_ERR 0x0080
#define EV_RING 0x0100
#define EV_PERR 0x0200
#define EV_RX80FULL 0x0400

// Modem status bits (GetCommModemStatus).
#define MS_CTS_ON 0x0010
#define MS_DSR_ON 0x0020
#define MS_RING_ON 0x0040
#define MS_RLSD_ON 0x0080

// Line-error bits (ClearCommError).
#define CE_RXOVER 0x0001
#define CE_OVERRUN 0x0002
#define CE_RXPARITY 0x0004
#define CE_FRAME 0x0008
#define CE_BREAK 0x0010
#define CE_TXFULL 0x0100
#define CE_PTO 0x0200
#define CE_IOE 0x0400
#define CE_DNS 0x0800
#define CE_OOP 0x1000
#define CE_MODE 0x8000

// Parity and stop-bit codes of the line settings.
#define NOPARITY 0
#define ODDPARITY 1
#define EVENPARITY 2
#define MARKPARITY 3
#define SPACEPARITY 4
#define ONESTOPBIT 0
#define ONE5STOPBITS 1
#define TWOSTOPBITS 2

// Calls `report` with the name of each line error set in `errors`, in the order the threaded
// ports report them ("CE_RXOVER", "CE_OVERRUN", ...).
template <typename Report>
void ForEachCommErrorName(DWORD errors, Report&& report) {
  static const struct {
    DWORD bit;
    const wchar_t* name;
  } names[] = {
      {CE_RXOVER, L"CE_RXOVER"}, {CE_OVERRUN, L"CE_OVERRUN"}, {CE_RXPARITY, L"CE_RXPARITY"},
      {CE_FRAME, L"CE_FRAME"},   {CE_BREAK, L"CE_BREAK"},     {CE_TXFULL, L"CE_TXFULL"},
      {CE_PTO, L"CE_PTO"},       {CE_IOE, L"CE_IOE"},         {CE_DNS, L"CE_DNS"},
      {CE_OOP, L"CE_OOP"},       {CE_MODE, L"CE_MODE"},
  };
  for (const auto& n : names)
    if (errors & n.bit) report(n.name);
}

// Calls `report` with the name of each line event in `mask` that carries no modem line
// ("EV_TXEMPTY", "EV_BREAK", "EV_ERR", "EV_PERR", "EV_RX80FULL"), in that order.
template <typename Report>
void ForEachPlainCommEventName(DWORD mask, Report&& report) {
  if (mask & EV_TXEMPTY) report(L"EV_TXEMPTY");
  if (mask & EV_BREAK) report(L"EV_BREAK");
  if (mask & EV_ERR) report(L"EV_ERR");
  if (mask & EV_PERR) report(L"EV_PERR");
  if (mask & EV_RX80FULL) report(L"EV_RX80FULL");
}
