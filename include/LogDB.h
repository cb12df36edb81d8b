// logdb: the one header a host includes.
//
// Start-up:  ILogDBHandler* h = CLogHandlerInstance::InitLogDBHandler();
//            IClientLogSearchComponent* c = CClientLogSearchImp::CreateClientLogSearchComponent(h);
//            c->OpenLogDB(nullptr, nullptr);          // log/LogDB.db under the current directory
// Work:      c->AddClientLog(&info); c->QueryClientLog(...); c->GetClientLogCount(...);
//            c->DeleteClientLog(t);
// Shutdown:  CClientLogSearchImp::DestoryClientLogSearchComponent();
//            CLogHandlerInstance::UninitLogDBHandler();  // writes what is still queued
//
// InitLogDBHandler returns null when the process cannot create the worker's thread.
#ifndef LOGDB_LOGDB_H
#define LOGDB_LOGDB_H

// The support library (namespace vorn) a host may use beside the log interface.
#include "VornExport.h"
#include "VRefObj.h"
#include "VRefPtr.h"
#include "VMessage.h"
#include "VMessageQueue.h"
#include "VMessageQueueTpl.h"
#include "VTimerHandler.h"
#include "VCharsetConv.h"
#include "VPrintLog.h"
#include "VStr.h"

#include "LogDBExport.h"
#include "ClientLogInfo.h"
#include "ILogDBHandler.h"
#include "CLogHandlerInstance.h"
#include "IClientLogSearchComponent.h"
#include "CClientLogSearchImp.h"
#include "IDevLogSearchComponent.h"
#include "CDevLogSearchInstance.h"

#endif  // LOGDB_LOGDB_H
