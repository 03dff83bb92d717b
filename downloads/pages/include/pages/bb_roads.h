// The roads of the BB page: one object per road (MediaTek, DMSS, host mode, BLF package, Brantle
// package), chosen once at Load FW Files, behind the small interface the page calls. Each road
// knows its engine's fields and the page's steps that belong to it; the page keeps the texts and
// their order and knows no platform numbers.
#pragma once

#include <memory>

#include "pages/bb_engines.h"
#include "platform/cstring.h"

class CDownloadsDlg;

class CBBRoad {
 public:
  explicit CBBRoad(CDownloadsDlg& page) : m_page(page) {}
  virtual ~CBBRoad() = default;
  CBBRoad(const CBBRoad&) = delete;
  CBBRoad& operator=(const CBBRoad&) = delete;

  // The road of a firmware file by its extension (.txt/.cfg MediaTek, .mbn/.hex DMSS, .lod host
  // mode); null for none of them.
  static std::unique_ptr<CBBRoad> ForFirmware(CDownloadsDlg& page, const CString& path);
  static std::unique_ptr<CBBRoad> For(CDownloadsDlg& page, BBRoad road);
  // A package (".zip" in the path) goes to one of the two package roads, by what it holds.
  static bool IsPackage(const CString& path);

  virtual BBRoad Kind() const = 0;
  CDownloadEngine& Engine();

  // Load FW Files on this road: the erase list, the engine prepared with the page's settings,
  // its files listed; false once the page shows why it failed.
  virtual bool Load() = 0;
  // The options the operator chose go to the engine: at the load and again at Start; false when
  // the run cannot start (the page shows why).
  virtual bool ApplyOptions() { return true; }
  // The erase list's choice changed to `option` (0 or more).
  virtual void EraseChosen(int /*option*/) {}
  // The upper end of the progress bar for this road's runs.
  virtual int ProgressUpper() const { return 1000; }
  // Whether Stop shows after the load.
  virtual bool ShowsStop() const { return false; }
  // The page's steps when the worker begins and ends the engine's run.
  virtual void RunBegins() {}
  virtual void RunEnds() {}
  // A package road's worker only hands the package over: the engine reports from then on.
  virtual bool HandsOver() const { return false; }
  // Start binds the Brantle library and switches the terminals into download mode (every road
  // but the BLF package's, whose driver finds the terminals itself).
  virtual bool SwitchesTerminals() const { return true; }
  // The MediaTek engine searches its port itself: the port list is not handed to it.
  virtual bool EngineFindsItsPort() const { return false; }
  // Stop: reaches the package engines only (the serial engines' runs end on their own); every
  // road but the BLF package's stops the Brantle engine.
  virtual void Stop();

 protected:
  CDownloadsDlg& m_page;
};
