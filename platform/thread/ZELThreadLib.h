// Public: everything of the thread library in one include.
#pragma once

#include "ZELBasicThreadPool.h"
#include "ZELTask.h"
#include "ZELThread.h"
#include "ZELThreadInfo.h"
#include "ZELThreadMgr.h"
