// The exports called in process: a builder over a fresh program folder in place of the
// library's own, the console on, message boxes recorded.
#pragma once

#include <memory>
#include <string>

#include "export_frame.h"
#include "platform/utf.h"
#include "plinthor/builder/instance_params.h"
#include "plinthor/builder/package_builder.h"
#include "test_support.h"

struct ExportFixture {
  TempProgramFolder root;
  ConsoleForced console;
  BoxRecorder boxes;
  std::unique_ptr<CPackageBuilder> builder;

  ExportFixture() : builder(std::make_unique<CPackageBuilder>(root.path())) { plinthor::SetExportBuilder(builder.get()); }
  ~ExportFixture() {
    plinthor::SetExportBuilder(nullptr);
    builder.reset();
  }
  CPackageBuilder& b() { return *builder; }
  // A native path in the program folder as a UTF-16 argument.
  std::u16string Arg(const std::string& leaf) const { return platform::WideToUtf16(platform::Utf8ToWide(root.Native(leaf))); }
};

// An instance record from the export, freed by it.
struct ExportRecord {
  ExportRecord() : r(MallocInstanceParams()) {}
  ~ExportRecord() { FreeInstanceParams(r); }
  ExportRecord(const ExportRecord&) = delete;
  ExportRecord& operator=(const ExportRecord&) = delete;
  InstanceParams* r;
};

inline std::u16string U16(const std::string& text) { return platform::WideToUtf16(platform::Utf8ToWide(text)); }
inline std::string Utf8(const std::u16string& text) { return platform::WideToUtf8(platform::Utf16ToWide(text)); }
