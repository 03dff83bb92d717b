// Sorts the images of a download package into FBF sets of the instance parameter record and
// takes the erase, reset and platform settings from the first FBF file's first device header.
#pragma once

#include <list>
#include <string>

#include "plinthor/builder/instance_params.h"
#include "plinthor/store/package_reader.h"

// `names` are the names from the reader's LoadDirectory. Returns 1, or 0 with the reason in the
// reader's LastError when the package holds no usable FBF set; the record then stays unchanged.
int PrepareFbfSets(PackageReader& reader, InstanceParams& record, std::list<std::wstring> names);
