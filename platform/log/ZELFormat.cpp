/*
 * Wraps two functions, which switch a message formatter's hex setting off or on and return that
 * formatter, as constant manipulators.
 */
#include "ZELFormat.h"

namespace {

KorResource::MessageFormatter& DecimalNext(KorResource::MessageFormatter& f) {
    f.SetHexNext(false);
    return f;
}

KorResource::MessageFormatter& HexNext(KorResource::MessageFormatter& f) {
    f.SetHexNext(true);
    return f;
}

}  // namespace

namespace ZELFormat {

const KorResource::FormatManipulator Dec{&DecimalNext};
const KorResource::FormatManipulator WideHex{&HexNext};

}  // namespace ZELFormat
