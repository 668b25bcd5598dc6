// Public: the r7net face in one include: Server, Client, Connection, handles, peers, error codes, the log
// sink.
#pragma once

#include "R7NetByteView.h"
#include "R7NetCallableDispatcher.h"
#include "R7NetClient.h"
#include "R7NetConnection.h"
#include "R7NetConnectionHandle.h"
#include "R7NetErrorCode.h"
#include "R7NetLogSink.h"
#include "R7NetPeer.h"
#include "R7NetProtocol.h"
#include "R7NetServer.h"
#include "R7NetThreadStatistics.h"
