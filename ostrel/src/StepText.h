// Small text helpers of the protocol steps: the upgrade core's.
#pragma once

#include "atupgrade/protocol.h"

namespace ostrel {

using atupgrade::Has;
using atupgrade::Numbered;
using atupgrade::Wide;

}  // namespace ostrel
