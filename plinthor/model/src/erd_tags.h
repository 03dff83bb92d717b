// The tag pair of a package class, built once on first use from PackageTagTable.
#pragma once

#include "plinthor/model/erd_base.h"

#define ERD_TAGS(begin) [] () -> const ErdTags& { static const ErdTags tags = TableTags(begin); return tags; }
