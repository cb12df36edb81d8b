// logdb: the one header a host includes.
//
// Start-up:  ILogDBHandler* h = CLogHandlerInstance::InitLogDBHandler();
//            IClientLogSearchComponent* c = CClientLogSearchImp::CreateClientLogSearchComponent(h);
//            c->OpenLogDB(nullptr, nullptr);          // log/LogDB.db under the current directory
// Work:      c->AddClientLog(&info); c->QueryClientLog(...); c->GetClientLogCount(...);
//            c->DeleteClientLog(t);
// Shutdown:  CClientLogSearchImp::DestoryClientLogSearchComponent();
//            CLogHandlerInstance::UninitLogDBHandler();  // writes what is still queued
#ifndef LOGDB_LOGDB_H
#define LOGDB_LOGDB_H

#include "VMessage.h"
#include "VPrintLog.h"
#include "VRefObj.h"
#include "VRefPtr.h"

#include "LogDBExport.h"
#include "ClientLogInfo.h"
#include "ILogDBHandler.h"
#include "CLogHandlerInstance.h"
#include "IClientLogSearchComponent.h"
#include "CClientLogSearchImp.h"
#include "IDevLogSearchComponent.h"
#include "CDevLogSearchInstance.h"

#endif  // LOGDB_LOGDB_H
