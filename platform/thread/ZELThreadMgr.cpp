/*
 * Stores the constructor's flag, which nothing here acts on afterwards.
 */
#include "ZELThreadMgr.h"

ZELThreadMgr::ZELThreadMgr(bool flag) : flag_(flag) { (void)flag_; }

ZELThreadMgr::~ZELThreadMgr() = default;
