// Public: everything of the data-type platform in one include.
#pragma once

#include "Binary.h"
#include "BinaryCollection.h"
#include "DateTime.h"
