// Public: everything of the synchronisation platform in one include.
#pragma once

#include "AtomicLong.h"
#include "CriticalSection.h"
#include "LockStackCategory.h"
#include "Semaphore.h"
