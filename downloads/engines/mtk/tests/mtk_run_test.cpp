#include "mtk_fixture.h"
